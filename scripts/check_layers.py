#!/usr/bin/env python3
"""Fails when a component uses one it may not use.

Reads the CMake files (tobrin_library, tobrin_test_support, tobrin_test,
add_library, add_executable, target_link_libraries, target_sources and the
functions that wrap them) and the #include "..." lines of the C++ files, and
reports, one line each:

- a program component that links or includes a higher layer, or anything
  test-only (a tobrin_test or tobrin_test_support target, a file in a
  testing/ or oracle/ folder, the test framework);
- a file that includes a header of a component its target does not link,
  directly or through the public links of what it links (test files and
  test-only targets are held to this too);
- a service folder (services/<name>) that includes or links another, other
  than the device access every service shares (SERVICES_BASE) and the uses
  SERVICE_USES names (test files and test-only targets are held to this too);
- a cycle of links.

The layers, lowest first, are LAYERS below; within one layer a component may
use a sibling only through a declared link. A header belongs to the target of
its .cpp, else to the one library of its folder; one that belongs to no
single target (a header-only test helper) passes what it includes on to each
file that includes it. The benchmarks choose their libraries per program at
configure time and are not read.

Usage: check_layers.py [ROOT]   (ROOT: the repository, default: this script's)
Exit status 0: no violation; 1: violations printed; 2: the files could not be read.
"""

from __future__ import annotations

import os
import re
import sys
from dataclasses import dataclass, field

# Lowest first, by a path's first folder; "device/*" ranks every sub-folder
# of device/ above device/ itself.
LAYERS = ["base", "i18n", "http", "sqlite", "plist", "frontend", "device", "device/*", "unback", "core", "platform", "services", "server",
          "app", "testing", "bench"]
# The device access every service may use; it uses no other service.
SERVICES_BASE = "services/devices"
# The uses of one service folder by another that remain: (user, used). The
# backup folders were one folder and the console was part of the monitor.
SERVICE_USES = {
    ("services/backup", "services/content"),
    ("services/content", "services/backup"),
    ("services/device_backup", "services/backup"),
    ("services/console", "services/monitor"),
}
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c", ".inc")
SKIPPED_DIRS = {"node_modules", "build", "dist", ".git"}
TEST_FRAMEWORK = re.compile(r'^\s*#\s*include\s*<(gtest|gmock)/')
QUOTED_INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
TEST_SWITCH = "TOBRIN_BUILD_TESTS"


class ReadError(Exception):
    pass


# --- CMake ------------------------------------------------------------------

@dataclass
class Command:
    name: str
    args: list[tuple[str, bool]]  # (text, quoted)
    line: int


def parse_cmake(text: str, path: str) -> list[Command]:
    """The commands of a CMake file with their raw arguments."""
    commands: list[Command] = []
    i, n, line = 0, len(text), 1
    head = re.compile(r'([A-Za-z_][A-Za-z0-9_]*)[ \t]*\(')
    while i < n:
        blank = skip_blank(text, i, line)
        if blank:
            i, line = blank
            continue
        m = head.match(text, i)
        if not m:
            raise ReadError(f"{path}:{line}: cannot read a command here")
        start_line = line
        i, line, args = parse_args(text, m.end(), line, path)
        commands.append(Command(m.group(1).lower(), args, start_line))
    return commands


def skip_blank(text: str, i: int, line: int) -> tuple[int, int] | None:
    """Past the white space or comment at `i`; None when there is none."""
    c = text[i]
    if c == "\n":
        return i + 1, line + 1
    if c.isspace():
        return i + 1, line
    if c == "#":
        return skip_comment(text, i, line)
    return None


def skip_comment(text: str, i: int, line: int) -> tuple[int, int]:
    bracket = re.match(r'#\[(=*)\[', text[i:])
    if bracket:
        end = text.find("]" + bracket.group(1) + "]", i)
        end = len(text) if end < 0 else end + len(bracket.group(1)) + 2
    else:
        end = text.find("\n", i)
        end = len(text) if end < 0 else end
    return end, line + text.count("\n", i, end)


def parse_args(text: str, i: int, line: int, path: str) -> tuple[int, int, list[tuple[str, bool]]]:
    args: list[tuple[str, bool]] = []
    depth, n, start = 0, len(text), line
    while i < n:
        blank = skip_blank(text, i, line)
        if blank:
            i, line = blank
            continue
        c = text[i]
        if c == "(":
            depth += 1
            i += 1
        elif c == ")":
            if depth == 0:
                return i + 1, line, args
            depth -= 1
            i += 1
        elif c == '"':
            j = i + 1
            while j < n and text[j] != '"':
                j += 2 if text[j] == "\\" else 1
            args.append((unescape(text[i + 1:j]), True))
            line += text.count("\n", i, j)
            i = j + 1
        elif text.startswith("[[", i) or re.match(r'\[=+\[', text[i:]):
            eq = re.match(r'\[(=*)\[', text[i:]).group(1)
            end = text.find("]" + eq + "]", i)
            if end < 0:
                break
            args.append((text[i + len(eq) + 2:end], True))
            line += text.count("\n", i, end)
            i = end + len(eq) + 2
        else:
            j = i
            while j < n and not text[j].isspace() and text[j] not in '()#"':
                if text[j] == "\\":
                    j += 1
                j += 1
            args.append((text[i:j], False))
            i = j
    raise ReadError(f"{path}:{start}: unclosed command")


def unescape(text: str) -> str:
    return re.sub(r'\\(.)', lambda m: {"n": "\n", "t": "\t", "r": "\r"}.get(m.group(1), m.group(1)), text)


@dataclass
class Target:
    name: str
    kind: str  # "library", "support", "test", "program"
    folder: str  # the folder of the CMake file that defines it
    test_only: bool
    where: str
    sources: set[str] = field(default_factory=set)
    links: dict[str, bool] = field(default_factory=dict)  # name -> passed on to its users


@dataclass
class Function:
    params: list[str]
    body: list[Command]


class Project:
    """The targets that the CMake files define, read without running CMake."""

    def __init__(self, root: str):
        self.root = root
        self.targets: dict[str, Target] = {}
        self.functions: dict[str, Function] = {}

    def read(self, cmake_files: list[str]) -> None:
        parsed = []
        for rel in cmake_files:
            with open(os.path.join(self.root, rel), encoding="utf-8") as f:
                parsed.append((rel, parse_cmake(f.read(), rel)))
        # Functions are visible below the folder that defines them; define them all first.
        for rel, commands in parsed:
            self.collect_functions(commands, rel)
        for rel, commands in parsed:
            folder = os.path.dirname(rel)
            scope = {"CMAKE_CURRENT_SOURCE_DIR": self.abs(folder), "CMAKE_CURRENT_LIST_DIR": self.abs(folder),
                     "PROJECT_SOURCE_DIR": self.root, "CMAKE_SOURCE_DIR": self.root,
                     "CMAKE_CURRENT_BINARY_DIR": "<build>", "CMAKE_BINARY_DIR": "<build>"}
            self.run(commands, rel, folder, scope, test_block=False)

    def abs(self, folder: str) -> str:
        return os.path.join(self.root, folder) if folder else self.root

    def collect_functions(self, commands: list[Command], rel: str) -> None:
        i = 0
        while i < len(commands):
            if commands[i].name in ("function", "macro"):
                end = block_end(commands, i, commands[i].name, rel)
                args = [a for a, _ in commands[i].args]
                self.functions[args[0].lower()] = Function(args[1:], commands[i + 1:end])
                i = end
            i += 1

    def run(self, commands: list[Command], rel: str, folder: str, scope: dict[str, str], test_block: bool) -> None:
        i = 0
        while i < len(commands):
            cmd = commands[i]
            if cmd.name in ("function", "macro"):
                i = block_end(commands, i, cmd.name, rel) + 1
                continue
            if cmd.name == "if":
                # Every branch is read, as if each condition held; only the
                # first branch of a condition on the tests is test-only.
                end = block_end(commands, i, "if", rel)
                raw = " ".join(a for a, _ in cmd.args)
                tests = test_block or re.search(rf'(?<!NOT ){TEST_SWITCH}\b', raw) is not None
                branch = i + 1
                for j in branch_starts(commands, i, end):
                    self.run(commands[branch:j], rel, folder, scope, tests)
                    branch, tests = j + 1, test_block
                self.run(commands[branch:end], rel, folder, scope, tests)
                i = end + 1
                continue
            if cmd.name == "return":
                return
            self.step(cmd, expand(cmd.args, scope), rel, folder, scope, test_block)
            i += 1

    def step(self, cmd: Command, args: list[str], rel: str, folder: str, scope: dict[str, str],
             test_block: bool) -> None:
        where = f"{rel}:{cmd.line}"
        test_only = test_block or folder.split("/")[0] in ("testing", "bench")
        name = cmd.name
        if name == "set" and args:
            values = args[1:]
            if "CACHE" in values:
                values = values[:values.index("CACHE")]
            values = [v for v in values if v != "PARENT_SCOPE"]
            scope[args[0]] = ";".join(values)
        elif name == "list" and len(args) >= 2 and args[0] in ("APPEND", "FILTER"):
            items = [x for x in scope.get(args[1], "").split(";") if x]
            if args[0] == "APPEND":
                items += args[2:]
            elif len(args) >= 5 and args[3] == "REGEX":
                keep = args[2] == "INCLUDE"
                items = [x for x in items if (re.search(args[4], x) is not None) == keep]
            scope[args[1]] = ";".join(items)
        elif name == "file" and len(args) >= 3 and args[0] in ("GLOB", "GLOB_RECURSE"):
            scope[args[1]] = ";".join(self.glob(args[2:], args[0] == "GLOB_RECURSE"))
        elif name == "tobrin_library":
            sections = keyword_sections(args[1:], ("SOURCES", "DEPS"))
            t = self.define(args[0], "library", folder, test_only, where)
            self.add_sources(t, folder, sections["SOURCES"])
            self.add_links(t, sections["DEPS"], public=True)
        elif name == "tobrin_test_support":
            sections = keyword_sections(args[1:], ("SOURCES", "DEPS"))
            t = self.define(args[0], "support", folder, True, where)
            self.add_sources(t, folder, sections["SOURCES"])
            self.add_links(t, sections["DEPS"], public=True)
        elif name == "tobrin_test":
            sections = keyword_sections(args[1:], ("SOURCES", "DEPS", "LABELS", "TIMEOUT", "DEFINITIONS", "NEEDS"))
            t = self.define(args[0], "test", folder, True, where)
            self.add_sources(t, folder, sections["SOURCES"])
            self.add_links(t, sections["DEPS"] + ["tobrin_test_main"], public=False)
        elif name in ("add_library", "add_executable") and args:
            kind = "library" if name == "add_library" else "program"
            t = self.define(args[0], kind, folder, test_only, where)
            self.add_sources(t, folder, [a for a in args[1:] if a not in LIBRARY_KINDS])
        elif name == "target_sources" and args and args[0] in self.targets:
            self.add_sources(self.targets[args[0]], folder, [a for a in args[1:] if a not in VISIBILITIES])
        elif name == "target_link_libraries" and args and args[0] in self.targets:
            public = True
            for item in args[1:]:
                if item in VISIBILITIES:
                    public = item != "PRIVATE"
                else:
                    self.add_links(self.targets[args[0]], [item], public)
        elif name in self.functions:
            fn = self.functions[name]
            local = dict(scope)
            for k, param in enumerate(fn.params):
                local[param] = args[k] if k < len(args) else ""
            local["ARGN"] = ";".join(args[len(fn.params):])
            local["ARGV"] = ";".join(args)
            self.run(fn.body, rel, folder, local, test_block)

    def define(self, name: str, kind: str, folder: str, test_only: bool, where: str) -> Target:
        if name in self.targets:
            raise ReadError(f"{where}: target {name} is defined twice (first at {self.targets[name].where})")
        t = Target(name, kind, folder, test_only, where)
        self.targets[name] = t
        return t

    def add_sources(self, t: Target, folder: str, items: list[str]) -> None:
        for item in items:
            if "<build>" in item or "$<" in item:
                continue  # generated at build time
            path = item if os.path.isabs(item) else os.path.join(self.abs(folder), item)
            path = os.path.normpath(path)
            if os.path.isfile(path):
                t.sources.add(os.path.relpath(path, self.root))

    def add_links(self, t: Target, items: list[str], public: bool) -> None:
        for item in items:
            # "$<LINK_LIBRARY:WHOLE_ARCHIVE,a,b>" links a and b.
            m = re.fullmatch(r'\$<LINK_LIBRARY:[A-Z_]+,(.*)>', item)
            for name in (m.group(1).split(",") if m else [item]):
                if name and "::" not in name and "$" not in name:
                    t.links[name] = t.links.get(name, False) or public

    def glob(self, args: list[str], recurse: bool) -> list[str]:
        found = []
        for pattern in (a for a in args if a not in ("CONFIGURE_DEPENDS", "LIST_DIRECTORIES")):
            base, _, mask = pattern.rpartition("/")
            rx = re.compile(re.escape(mask).replace(r"\*", "[^/]*") + "$")
            walker = os.walk(base) if recurse else [(base, [], os.listdir(base) if os.path.isdir(base) else [])]
            for d, _, files in walker:
                found += sorted(os.path.join(d, f) for f in files if rx.match(f))
        return found


VISIBILITIES = ("PUBLIC", "PRIVATE", "INTERFACE")
LIBRARY_KINDS = ("STATIC", "SHARED", "MODULE", "INTERFACE", "OBJECT", "IMPORTED", "ALIAS", "GLOBAL",
                 "EXCLUDE_FROM_ALL")


def block_end(commands: list[Command], i: int, opener: str, rel: str) -> int:
    closer, depth = "end" + opener, 0
    for j in range(i, len(commands)):
        if commands[j].name == opener:
            depth += 1
        elif commands[j].name == closer:
            depth -= 1
            if depth == 0:
                return j
    raise ReadError(f"{rel}:{commands[i].line}: {opener}() without {closer}()")


def branch_starts(commands: list[Command], i: int, end: int) -> list[int]:
    """The elseif() and else() of the if() at `i` that ends at `end`."""
    found, depth = [], 0
    for j in range(i + 1, end):
        name = commands[j].name
        if name == "if":
            depth += 1
        elif name == "endif":
            depth -= 1
        elif name in ("elseif", "else") and depth == 0:
            found.append(j)
    return found


def expand(args: list[tuple[str, bool]], scope: dict[str, str]) -> list[str]:
    out: list[str] = []
    for text, quoted in args:
        prev = None
        while prev != text:  # innermost first: ${${name}_libs}
            prev = text
            text = re.sub(r'\$\{([^${}]*)\}', lambda m: scope.get(m.group(1), ""), text)
        if quoted:
            out.append(text)
        else:
            out += [x for x in text.split(";") if x]
    return out


def keyword_sections(args: list[str], keywords: tuple[str, ...]) -> dict[str, list[str]]:
    sections: dict[str, list[str]] = {k: [] for k in keywords}
    current = None
    for a in args:
        if a in keywords:
            current = a
        elif current:
            sections[current].append(a)
    return sections


# --- layers and files -------------------------------------------------------

def folder_layer(folder: str) -> int | None:
    parts = folder.split("/")
    if parts[0] == "device" and len(parts) > 1:
        return LAYERS.index("device/*")
    return LAYERS.index(parts[0]) if parts[0] in LAYERS else None


def file_layer(path: str) -> int | None:
    return folder_layer(os.path.dirname(path))


def service_folder(folder: str) -> str | None:
    """services/<name> of a folder at or below it; None outside services/."""
    parts = folder.split("/")
    return "/".join(parts[:2]) if parts[0] == "services" and len(parts) > 1 else None


def sideways(user_folder: str, used_folder: str) -> tuple[str, str] | None:
    """The two service folders when one may not use the other, else None."""
    user, used = service_folder(user_folder), service_folder(used_folder)
    if user is None or used is None or user == used or used == SERVICES_BASE or (user, used) in SERVICE_USES:
        return None
    return user, used


def layer_name(rank: int) -> str:
    return LAYERS[rank].replace("/*", "/<sub-folder>")


def test_only_path(path: str) -> bool:
    parts = path.split("/")
    stem = os.path.splitext(parts[-1])[0]
    return (parts[0] in ("testing", "bench") or "testing" in parts[:-1] or "oracle" in parts[:-1]
            or stem.endswith("_test"))


class Checker:
    def __init__(self, root: str, project: Project, files: list[str]):
        self.root = root
        self.project = project
        self.files = set(files)
        self.owners: dict[str, set[str]] = {}
        self.includes: dict[str, list[tuple[int, str]]] = {}
        self.framework: dict[str, int] = {}
        self.problems: set[str] = set()
        for t in project.targets.values():
            for s in t.sources:
                self.owners.setdefault(s, set()).add(t.name)
        self.folder_targets: dict[str, list[str]] = {}
        for t in project.targets.values():
            for d in {os.path.dirname(s) for s in t.sources}:
                self.folder_targets.setdefault(d, []).append(t.name)
        self.reach_memo: dict[str, set[str]] = {}

    def read_includes(self, path: str) -> list[tuple[int, str]]:
        if path not in self.includes:
            found = []
            with open(os.path.join(self.root, path), encoding="utf-8", errors="replace") as f:
                for number, text in enumerate(f, 1):
                    m = QUOTED_INCLUDE.match(text)
                    if m:
                        target = self.resolve(path, m.group(1))
                        if target:
                            found.append((number, target))
                    elif TEST_FRAMEWORK.match(text) and path not in self.framework:
                        self.framework[path] = number
            self.includes[path] = found
        return self.includes[path]

    def resolve(self, source: str, name: str) -> str | None:
        for candidate in (os.path.join(os.path.dirname(source), name), name):
            candidate = os.path.normpath(candidate)
            if candidate in self.files:
                return candidate
        return None

    def candidates(self, path: str) -> tuple[set[str], bool]:
        """The targets a file belongs to, and whether it belongs to exactly those (owned)."""
        if path in self.owners:
            return self.owners[path], True
        stem, _ = os.path.splitext(path)
        for suffix in (".cpp", ".cc", ".c"):
            if stem + suffix in self.owners:
                return self.owners[stem + suffix], True
        if test_only_path(path):
            return set(), False
        here = [t for t in self.folder_targets.get(os.path.dirname(path), [])
                if self.project.targets[t].kind == "library" or self.project.targets[t].kind == "support"]
        return set(here), len(here) == 1

    def reach(self, name: str) -> set[str]:
        """The targets whose headers `name` may include: itself, what it links, and what those pass on."""
        if name in self.reach_memo:
            return self.reach_memo[name]
        out = {name}
        pending = list(self.project.targets[name].links) if name in self.project.targets else []
        seen = set()
        while pending:
            dep = pending.pop()
            if dep in seen or dep not in self.project.targets:
                continue
            seen.add(dep)
            out.add(dep)
            pending += [d for d, public in self.project.targets[dep].links.items() if public]
        self.reach_memo[name] = out
        return out

    def report(self, text: str) -> None:
        self.problems.add(text)

    def check(self) -> list[str]:
        self.check_links()
        self.check_cycles()
        checked: set[tuple[str, str]] = set()
        for path in sorted(self.files):
            owners, owned = self.candidates(path)
            if owned:
                for t in sorted(owners):
                    self.check_file(path, t, checked)
        return sorted(self.problems)

    def check_links(self) -> None:
        targets = self.project.targets
        for t in targets.values():
            for dep in t.links:
                d = targets.get(dep)
                if d is not None and (pair := sideways(t.folder, d.folder)):
                    self.report(f"{t.where}: {t.name} ({pair[0]}) links {dep} of the sibling {pair[1]}")
            if t.test_only:
                continue
            rank = folder_layer(t.folder)
            for dep in t.links:
                d = targets.get(dep)
                if d is None:
                    continue
                dep_rank = folder_layer(d.folder)
                if d.test_only:
                    self.report(f"{t.where}: {t.name} is part of the program but links the test-only {dep}")
                elif rank is not None and dep_rank is not None and dep_rank > rank:
                    self.report(f"{t.where}: {t.name} (layer {layer_name(rank)}) links {dep} of the higher layer "
                                f"{layer_name(dep_rank)}")

    def check_cycles(self) -> None:
        targets = self.project.targets
        state: dict[str, int] = {}

        def visit(name: str, path: list[str]) -> None:
            state[name] = 1
            for dep in targets[name].links:
                if dep not in targets:
                    continue
                if state.get(dep) == 1:
                    loop = path[path.index(dep):] + [dep] if dep in path else [name, dep]
                    self.report(f"{targets[dep].where}: links form a cycle: {' -> '.join(loop)}")
                elif dep not in state:
                    visit(dep, path + [dep])
            state[name] = 2

        for name in sorted(targets):
            if name not in state:
                visit(name, [name])

    def check_file(self, path: str, target: str, checked: set[tuple[str, str]]) -> None:
        """Checks the includes of `path` as compiled into `target`."""
        if (path, target) in checked:
            return
        checked.add((path, target))
        t = self.project.targets[target]
        rank = folder_layer(t.folder)
        includes = self.read_includes(path)
        if not t.test_only and path in self.framework:
            self.report(f"{path}:{self.framework[path]}: {target} is part of the program but this file includes "
                        f"the test framework")
        for number, inc in includes:
            owners, owned = self.candidates(inc)
            if target in owners:
                continue
            where = f"{path}:{number}"
            if pair := sideways(t.folder, os.path.dirname(inc)):
                self.report(f"{where}: {target} ({pair[0]}) includes {inc} of the sibling {pair[1]}")
            if not t.test_only:
                if test_only_path(inc) or any(self.project.targets[o].test_only for o in owners):
                    self.report(f"{where}: {target} is part of the program but includes the test-only {inc}")
                    continue
                inc_rank = file_layer(inc)
                if rank is not None and inc_rank is not None and inc_rank > rank:
                    self.report(f"{where}: {target} (layer {layer_name(rank)}) includes {inc} of the higher layer "
                                f"{layer_name(inc_rank)}")
                    continue
            if owners and not owners & self.reach(target):
                self.report(f"{where}: {target} includes {inc} but does not link {' or '.join(sorted(owners))}")
            elif not owned:
                # A header of no one target: what it includes is compiled into its includer.
                self.check_file(inc, target, checked)


def source_files(root: str) -> list[str]:
    found = []
    for top in LAYERS:
        top = top.split("/")[0]
        base = os.path.join(root, top)
        for d, dirs, files in os.walk(base):
            dirs[:] = sorted(x for x in dirs if x not in SKIPPED_DIRS and not x.startswith("."))
            found += [os.path.relpath(os.path.join(d, f), root) for f in files if f.endswith(SOURCE_SUFFIXES)]
    return sorted(set(found))


def cmake_files(root: str) -> list[str]:
    found = ["CMakeLists.txt"] if os.path.isfile(os.path.join(root, "CMakeLists.txt")) else []
    for top in sorted({x.split("/")[0] for x in LAYERS} - {"bench"}):
        for d, dirs, files in os.walk(os.path.join(root, top)):
            dirs[:] = sorted(x for x in dirs if x not in SKIPPED_DIRS and not x.startswith("."))
            if "CMakeLists.txt" in files:
                found.append(os.path.relpath(os.path.join(d, "CMakeLists.txt"), root))
    return found


def main(argv: list[str]) -> int:
    root = os.path.abspath(argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    try:
        project = Project(root)
        project.read(cmake_files(root))
        problems = Checker(root, project, source_files(root)).check()
    except (OSError, ReadError, UnicodeDecodeError, IndexError) as e:
        print(f"check_layers: {e}", file=sys.stderr)
        return 2
    for p in problems:
        print(p)
    if problems:
        print(f"check_layers: {len(problems)} violation(s)", file=sys.stderr)
        return 1
    print(f"check_layers: {len(project.targets)} targets, no violation")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
