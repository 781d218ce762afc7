# Writes a monitor record as text, independently of the program's writer,
# with numbers JSON allows but a float round trip would change ("1.000",
# integers beyond 64 bits, "-0", exponents):
#   make_record.py OUT GPU_POINTS SYSTEM_POINTS PROCESSES EXPECT
# EXPECT gets the exact text of the first and last gpu point.
import json
import sys

out, gpu_n, sys_n, procs, expect = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]


def gpu_point(i):
    # Keys in byte order, no spaces: the form the program writes back.
    return ('{"big":123456789012345678901234567890%d,"fps":1.000,"i":%d,"neg":-0,'
            '"ratio":%d.50e-3,"timeStamp":%d}' % (i % 10, i, i, 1700000000 + i))


def process(p, i):
    return ('{"pid":%d,"Pid":%d,"name":"proc%d","Name":"proc%d","cpuUsage":%d.25,"physFootprint":%d,'
            '"memResidentSize":%d,"threadCount":%d,"memAnon":1,"extra":{"deep":[1,2]},'
            '"CFBundleIdentifier":"com.example.p%d","CFBundleDisplayName":"P%d"}'
            % (p, p, p, p, i % 7, 1000 + p, 2000 + p, 3, p, p))


def system_point(i):
    rows = ",".join(process(p, i) for p in range(1, procs + 1))
    return ('{"timeStamp":%d,"sysCPUInfo":{"timeStamp":%d,"type":"sys_cpu","totalLoad":%d.5,"userLoad":1.0,"perCPU":[1,2]},'
            '"sysMemInfo":{"timeStamp":%d,"type":"sys_mem","physMemSize":6442450944,"freeMemory":1,"usedMemory":2,'
            '"wiredMemory":3,"compressed":4,"appMemory":5,"cachedFiles":6,"swapUsed":7,"other":8},'
            '"sysDiskInfo":{"timeStamp":%d,"type":"sys_disk","dataRead":1,"dataWritten":2,"readOps":3,"writeOps":4},'
            '"unrelated":"dropped","processes":[%s]}' % (1700000000 + i, 1700000000 + i, i % 100, 1700000000 + i,
                                                         1700000000 + i, rows))


with open(out, "w") as f:
    f.write('{"charts":["cpu","fps"],"note":{"n":1.000,"huge":-98765432109876543210987654321}\n')
    f.write(',"gpu":[')
    for i in range(gpu_n):
        if i:
            f.write(",")
        f.write(gpu_point(i))
    f.write('],\n"system":[')
    for i in range(sys_n):
        if i:
            f.write(",")
        f.write(system_point(i))
    f.write("]}")

with open(expect, "w") as f:
    json.dump({"first": gpu_point(0), "last": gpu_point(gpu_n - 1)}, f)
