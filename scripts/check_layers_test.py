#!/usr/bin/python3
"""Tests of check_layers.py on small trees written here.

Each case starts from one clean tree and changes one or two files; the check
must report the fault the change makes (a text of the line it prints), and
nothing on the clean tree.
"""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_layers.py")

CLEAN = {
    "CMakeLists.txt": """
foreach(dir base device device/services core services/devices services/tools services/monitor)
  add_subdirectory(${dir})
endforeach()
if(TOBRIN_BUILD_TESTS)
  add_library(tobrin_test_main STATIC testing/test_main.cpp)
endif()
""",
    "testing/test_main.cpp": "#include <gtest/gtest.h>\n",
    "testing/test_util/temp_dir.h": "#pragma once\n#include <string>\n",
    "base/CMakeLists.txt": """
set(base_sources
  error.cpp  # the one error type
)
tobrin_library(tobrin_base SOURCES ${base_sources} DEPS Threads::Threads)
tobrin_test(base_test SOURCES error_test.cpp DEPS tobrin_base)
""",
    "base/error.h": "#pragma once\n",
    "base/error.cpp": '#include "base/error.h"\n',
    "base/result.h": '#pragma once\n#include "base/error.h"\n',
    "base/error_test.cpp": '#include <gtest/gtest.h>\n#include "base/result.h"\n#include "testing/test_util/temp_dir.h"\n',
    "device/CMakeLists.txt": """
tobrin_library(tobrin_device SOURCES usbmux.cpp DEPS tobrin_base)
tobrin_test_support(tobrin_device_testing DEPS tobrin_device)
""",
    "device/usbmux.h": '#pragma once\n#include "base/result.h"\n',
    "device/usbmux.cpp": '#include "device/usbmux.h"\n',
    "device/testing/peer.h": '#pragma once\n#include "device/usbmux.h"\n',
    "device/services/CMakeLists.txt": """
tobrin_library(tobrin_device_services SOURCES afc.cpp DEPS tobrin_device)
""",
    "device/services/afc.h": '#pragma once\n#include "device/usbmux.h"\n',
    "device/services/afc.cpp": '#include "device/services/afc.h"\n',
    "core/CMakeLists.txt": """
tobrin_library(tobrin_core SOURCES api_result.cpp ${CMAKE_CURRENT_BINARY_DIR}/catalogue_data.cpp DEPS tobrin_base)
""",
    "core/api_result.h": '#pragma once\n#include "base/result.h"\n',
    "core/api_result.cpp": '#include "core/api_result.h"\n',
    "services/devices/CMakeLists.txt": """
tobrin_library(tobrin_services_devices SOURCES app_service.cpp DEPS tobrin_core tobrin_device_services)
target_link_libraries(tobrin_services_devices PRIVATE tobrin_device)
function(apps_test name)
  tobrin_test(${name} ${ARGN})
endfunction()
apps_test(services_devices_test SOURCES app_service_test.cpp DEPS tobrin_services_devices tobrin_device_testing)
""",
    "services/devices/app_service.h": '#pragma once\n#include "core/api_result.h"\n',
    "services/devices/words.h": "#pragma once\n",
    "services/devices/app_service.cpp": ('#include "services/devices/app_service.h"\n#include "services/devices/words.h"\n'
                                      '#include "device/services/afc.h"\n'),
    "services/devices/app_service_test.cpp": ('#include "services/devices/app_service.h"\n'
                                           '#include "device/testing/peer.h"\n'),
    "services/tools/CMakeLists.txt": """
tobrin_library(tobrin_services_tools SOURCES tools.cpp DEPS tobrin_services_devices)
if(TOBRIN_BUILD_TESTS)
  add_executable(tools_probe tools_probe.cpp)
  target_link_libraries(tools_probe PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,tobrin_services_tools>")
endif()
""",
    "services/tools/tools.h": '#pragma once\n#include "services/devices/app_service.h"\n',
    "services/tools/tools.cpp": '#include "services/tools/tools.h"\n#include "core/api_result.h"\n',
    # A service beside tools: it uses only the device access they share.
    "services/monitor/CMakeLists.txt": "tobrin_library(tobrin_services_monitor SOURCES monitor.cpp DEPS tobrin_services_devices)\n",
    "services/monitor/monitor.h": '#pragma once\n#include "services/devices/app_service.h"\n',
    "services/monitor/monitor.cpp": '#include "services/monitor/monitor.h"\n',
    # Built only with the tests, so it may use test helpers.
    "services/tools/tools_probe.cpp": '#include "services/tools/tools.h"\n#include "testing/test_util/temp_dir.h"\n',
}

# (what the case shows, files changed or added, a text the report must hold)
FAULTS = [
    ("a lower layer includes a higher one",
     {"base/error.cpp": '#include "base/error.h"\n#include "core/api_result.h"\n'},
     "base/error.cpp:2: tobrin_base (layer base) includes core/api_result.h of the higher layer core"),
    ("base includes the HTTPS client, a library of its own above it",
     {"base/error.cpp": '#include "base/error.h"\n#include "http/https_client.h"\n',
      "http/CMakeLists.txt": "tobrin_library(tobrin_http SOURCES https_client.cpp DEPS tobrin_base)\n",
      "http/https_client.h": '#pragma once\n#include "base/result.h"\n'},
     "base/error.cpp:2: tobrin_base (layer base) includes http/https_client.h of the higher layer http"),
    ("the SQLite wrapper includes the device layer",
     {"sqlite/CMakeLists.txt": "tobrin_library(tobrin_sqlite SOURCES sqlite.cpp DEPS tobrin_base tobrin_device)\n",
      "sqlite/sqlite.cpp": '#include "device/usbmux.h"\n'},
     "sqlite/sqlite.cpp:1: tobrin_sqlite (layer sqlite) includes device/usbmux.h of the higher layer device"),
    ("device/ includes one of its sub-folders",
     {"device/usbmux.cpp": '#include "device/usbmux.h"\n#include "device/services/afc.h"\n'},
     "includes device/services/afc.h of the higher layer device/<sub-folder>"),
    ("a sibling included without a link",
     {"services/devices/app_service.cpp": '#include "services/devices/app_service.h"\n#include "services/tools/tools.h"\n'},
     "services/devices/app_service.cpp:2: tobrin_services_devices includes services/tools/tools.h but does not link "
     "tobrin_services_tools"),
    ("what a dependency links privately is not passed on",
     {"services/tools/tools.cpp": '#include "services/tools/tools.h"\n#include "device/usbmux.h"\n',
      "device/services/CMakeLists.txt": "tobrin_library(tobrin_device_services SOURCES afc.cpp)\n"
                                        "target_link_libraries(tobrin_device_services PRIVATE tobrin_device)\n",
      "device/services/afc.h": "#pragma once\n",
      "services/devices/CMakeLists.txt": "tobrin_library(tobrin_services_devices SOURCES app_service.cpp "
                                      "DEPS tobrin_core tobrin_device_services)\n"
                                      "target_link_libraries(tobrin_services_devices PRIVATE tobrin_device)\n"},
     "services/tools/tools.cpp:2: tobrin_services_tools includes device/usbmux.h but does not link tobrin_device"),
    ("the program includes a test helper",
     {"services/devices/app_service.cpp": '#include "services/devices/app_service.h"\n#include "testing/test_util/temp_dir.h"\n'},
     "tobrin_services_devices is part of the program but includes the test-only testing/test_util/temp_dir.h"),
    ("a test helper kept in a program folder",
     {"services/devices/apps_test_env.h": "#pragma once\n#include <gtest/gtest.h>\n",
      "services/devices/app_service_test.cpp": '#include "services/devices/apps_test_env.h"\n'},
     "services/devices/apps_test_env.h:2: tobrin_services_devices is part of the program but this file includes the test "
     "framework"),
    ("the program links a test-only target",
     {"core/CMakeLists.txt": "tobrin_library(tobrin_core SOURCES api_result.cpp DEPS tobrin_base tobrin_device_testing)\n"},
     "core/CMakeLists.txt:1: tobrin_core is part of the program but links the test-only tobrin_device_testing"),
    ("a lower layer links a higher one",
     {"device/CMakeLists.txt": "tobrin_library(tobrin_device SOURCES usbmux.cpp DEPS tobrin_base tobrin_core)\n"
                               "tobrin_test_support(tobrin_device_testing DEPS tobrin_device)\n"},
     "device/CMakeLists.txt:1: tobrin_device (layer device) links tobrin_core of the higher layer core"),
    ("a test file includes what its test does not link",
     {"base/error_test.cpp": '#include "base/result.h"\n#include "device/usbmux.h"\n'},
     "base/error_test.cpp:2: base_test includes device/usbmux.h but does not link tobrin_device"),
    ("a header of no target passes its includes to its includer",
     {"device/testing/peer.h": '#pragma once\n#include "device/usbmux.h"\n#include "services/tools/tools.h"\n'},
     "device/testing/peer.h:3: services_devices_test includes services/tools/tools.h but does not link "
     "tobrin_services_tools"),
    ("a test program built only with the tests is held to its links",
     {"services/tools/CMakeLists.txt": "tobrin_library(tobrin_services_tools SOURCES tools.cpp DEPS tobrin_services_devices)\n"
                                       "if(TOBRIN_BUILD_TESTS)\n  add_executable(tools_probe tools_probe.cpp)\n"
                                       "endif()\n"},
     "services/tools/tools_probe.cpp:1: tools_probe includes services/tools/tools.h but does not link "
     "tobrin_services_tools"),
    ("a program built when the tests are not may not use test helpers",
     {"services/tools/CMakeLists.txt": "tobrin_library(tobrin_services_tools SOURCES tools.cpp DEPS tobrin_services_devices)\n"
                                       "if(NOT TOBRIN_BUILD_TESTS)\n  add_executable(tools_probe tools_probe.cpp)\n"
                                       "  target_link_libraries(tools_probe PRIVATE tobrin_services_tools)\nendif()\n"},
     "tools_probe is part of the program but includes the test-only testing/test_util/temp_dir.h"),
    ("the other branch of a condition on the tests is the program's",
     {"services/tools/CMakeLists.txt": "tobrin_library(tobrin_services_tools SOURCES tools.cpp DEPS tobrin_services_devices)\n"
                                       "if(TOBRIN_BUILD_TESTS)\n  add_executable(tools_other tools.cpp)\nelse()\n"
                                       "  add_executable(tools_probe tools_probe.cpp)\n"
                                       "  target_link_libraries(tools_probe PRIVATE tobrin_services_tools)\nendif()\n"},
     "tools_probe is part of the program but includes the test-only testing/test_util/temp_dir.h"),
    ("one service includes another",
     {"services/monitor/monitor.cpp": '#include "services/monitor/monitor.h"\n#include "services/tools/tools.h"\n'},
     "services/monitor/monitor.cpp:2: tobrin_services_monitor (services/monitor) includes services/tools/tools.h of "
     "the sibling services/tools"),
    ("one service links another",
     {"services/monitor/CMakeLists.txt": "tobrin_library(tobrin_services_monitor SOURCES monitor.cpp "
                                         "DEPS tobrin_services_devices tobrin_services_tools)\n"},
     "services/monitor/CMakeLists.txt:1: tobrin_services_monitor (services/monitor) links tobrin_services_tools of "
     "the sibling services/tools"),
    ("a service's test uses another service's test helper",
     {"services/monitor/CMakeLists.txt": "tobrin_library(tobrin_services_monitor SOURCES monitor.cpp "
                                         "DEPS tobrin_services_devices)\n"
                                         "tobrin_test(services_monitor_test SOURCES monitor_test.cpp "
                                         "DEPS tobrin_services_monitor tobrin_services_tools)\n",
      "services/monitor/monitor_test.cpp": '#include "services/monitor/monitor.h"\n#include "services/tools/testing/fixture.h"\n',
      "services/tools/testing/fixture.h": '#pragma once\n#include "services/tools/tools.h"\n'},
     "services/monitor/monitor_test.cpp:2: services_monitor_test (services/monitor) includes "
     "services/tools/testing/fixture.h of the sibling services/tools"),
    ("the device access every service shares uses a service",
     {"services/devices/app_service.cpp": '#include "services/devices/app_service.h"\n#include "services/monitor/monitor.h"\n'},
     "services/devices/app_service.cpp:2: tobrin_services_devices (services/devices) includes "
     "services/monitor/monitor.h of the sibling services/monitor"),
    ("links that form a cycle",
     {"core/CMakeLists.txt": "tobrin_library(tobrin_core SOURCES api_result.cpp DEPS tobrin_base)\n"
                             "target_link_libraries(tobrin_base PUBLIC tobrin_core)\n"},
     "links form a cycle: tobrin_base -> tobrin_core -> tobrin_base"),
]


def write_tree(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


def run_check(files):
    with tempfile.TemporaryDirectory() as root:
        write_tree(root, files)
        p = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True, timeout=60)
        return p.returncode, p.stdout, p.stderr


class CheckLayers(unittest.TestCase):
    def test_clean_tree_passes(self):
        code, out, err = run_check(CLEAN)
        self.assertEqual(code, 0, out + err)
        self.assertEqual(out.count("\n"), 1, out)
        # Every target of the tree was read, the wrapped test and the test-only program too.
        self.assertIn("12 targets, no violation", out)

    def test_each_fault_is_reported(self):
        for what, change, expected in FAULTS:
            with self.subTest(what):
                code, out, err = run_check({**CLEAN, **change})
                self.assertEqual(code, 1, f"{what}: {out}{err}")
                self.assertIn(expected, out)
                self.assertIn("violation(s)", err)

    def test_a_fault_reached_twice_is_reported_once(self):
        change = {"base/error.h": '#pragma once\n#include "core/api_result.h"\n'}
        code, out, _ = run_check({**CLEAN, **change})
        self.assertEqual(code, 1)
        lines = [x for x in out.splitlines() if x.startswith("base/error.h:2:")]
        self.assertEqual(len(lines), 1, out)

    def test_unreadable_cmake_is_an_error_not_a_pass(self):
        code, out, err = run_check({**CLEAN, "core/CMakeLists.txt": "tobrin_library(tobrin_core SOURCES api_result.cpp\n"})
        self.assertEqual(code, 2, out + err)
        self.assertIn("core/CMakeLists.txt:1: unclosed command", err)


if __name__ == "__main__":
    unittest.main()
