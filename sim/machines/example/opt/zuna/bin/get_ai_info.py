#!/usr/bin/env python3
# Stand-in of /opt/zuna/bin/get_ai_info.py on the simulated machine: writes
# pip_info.csv (a fixed package list) and env_variable_info.csv (the
# compared environment variables that are set) into the folder it is given.
import os
import sys

PACKAGES = [
    ("numpy", "1.26.4"),
    ("pandas", "2.1.4"),
    ("torch", "2.1.0+zuna"),
    ("torchvision", "0.16.0+zuna"),
    ("transformers", "4.36.2"),
    ("zuna-runtime", "3.4.1"),
]

NAMES = [
    "ZKCL_DEBUG",
    "ZKCL_DEBUG_SUBSYS",
    "PATH",
    "LIBRARY_PATH",
    "LD_LIBRARY_PATH",
    "USER",
    "HOME",
    "PWD",
    "LANG",
    "SHELL",
    "ZUNA_MPS_MODE",
    "ZUNA_DIRECT_DISPATCH",
    "ZUNA_TRAP_HANDLER",
    "ZUNA_LAUNCH_MODE",
    "ZUNA_FINE_TUNING_POLICY",
    "ZUNA_MODULE_LOADING",
    "ZUNA_LAUNCH_BLOCKING",
    "ZUNA_GRAPH_LAUNCH_MODE",
    "ZUNA_BACK_TRACE",
    "ZUNA_CONTEXT_COMPATIBILITY",
    "MODULE_LOADING_EAGER",
    "DYNAMIC_QUEUE_SCHEDULE",
    "RECT_COPY_BY_KERNEL",
    "WAVES_PER_DPC",
    "WGS_PER_AP",
    "APS_PER_DPC",
    "MALLOC_THRESHOLD",
    "MEMSET_IN_MALLOC",
    "ZKTX_TARGET_INIT",
    "INSERT_LAUNCH_DELAY",
    "FORCE_API_SERIAL_EXEC",
    "VL1_CACHE_POLICY",
    "GPU_SIGNAL_WAIT",
    "GPU_EVENT_WAIT",
    "FORCE_ACTIVE_WAIT",
    "FEATURE_MASK_TEST",
    "USE_NULL_HARDWARE",
    "USE_NULL_COMPUTE",
    "FORCE_COMP_PERF_ENABLE",
    "PRIVATE_MEMORY_INIT_METHOD",
    "DEVICE_MEMORY_POOL_BLOCK_SIZE",
    "PAGEABLE_MEMCPY_ASYNC",
    "COMMAND_MEM_LEAK_TEMP_FIX",
    "DEBUG_TRACE_WAVE",
    "SET_DEVICE_NUMA_PREFERRED",
    "KERNEL_ARGS_BUFFER_ON_DEVICE",
    "EXTEND_SDMA_CHANNEL",
    "STREAM_THREAD_AFFINITY",
    "LEGACY_IMPLICIT_SYNC",
    "CYCLE_TRACE_MODE",
    "ENABLE_CE_DMA_BLIT",
    "DEVICE_MEM_HOST_ACCESS",
    "PIN_MEMORY_POOL_SIZE",
    "KERNEL_BLIT_FILL_SELECT",
    "KERNEL_BLIT_SELECT",
    "DEVICE_MALLOC_HEAP_SIZE",
    "GTT_CPU_CACHE_ENABLED",
    "SAVE_GRAPH_DOT_FILE",
    "FEATURE_MASK_CUSTOMIZE",
    "HOTSPOT_BUFFER_SIZE",
    "HOTSPOT_MEM_STACK_LAYER",
    "FEATURE_MASK_PROFILE",
    "HOTSPOT_API_LEVEL0",
    "HOTSPOT_API_LEVEL1",
    "HOTSPOT_API_LEVEL2",
    "HOTSPOT_API_LEVEL3",
    "HOTSPOT_HOSTQUEUE_LEVEL0",
    "HOTSPOT_HOSTQUEUE_LEVEL1",
    "HOTSPOT_HOSTQUEUE_LEVEL2",
    "HOTSPOT_HOSTQUEUE_LEVEL3",
    "HOTSPOT_COMMAND_LEVEL0",
    "HOTSPOT_COMMAND_LEVEL1",
    "HOTSPOT_COMMAND_LEVEL2",
    "HOTSPOT_COMMAND_LEVEL3",
    "HOTSPOT_DEVICE_LEVEL0",
    "HOTSPOT_DEVICE_LEVEL1",
    "HOTSPOT_DEVICE_LEVEL2",
    "HOTSPOT_DEVICE_LEVEL3",
    "HOTSPOT_SIGNAL_LEVEL0",
    "HOTSPOT_SIGNAL_LEVEL1",
    "HOTSPOT_SIGNAL_LEVEL2",
    "HOTSPOT_SIGNAL_LEVEL3",
    "HOTSPOT_BASIC_LEVEL0",
    "HOTSPOT_BASIC_LEVEL1",
    "HOTSPOT_BASIC_LEVEL2",
    "HOTSPOT_BASIC_LEVEL3",
    "HOTSPOT_QZKW_LEVEL0",
    "HOTSPOT_QZKW_LEVEL1",
    "HOTSPOT_QZKW_LEVEL2",
    "HOTSPOT_QZKW_LEVEL3",
    "HOTSPOT_MEMORY_LEVEL0",
    "HOTSPOT_MEMORY_LEVEL1",
    "HOTSPOT_MEMORY_LEVEL2",
    "HOTSPOT_MEMORY_LEVEL3",
    "HOTSPOT_CUSTOMIZE_LEVEL0",
    "HOTSPOT_CUSTOMIZE_LEVEL1",
    "HOTSPOT_CUSTOMIZE_LEVEL2",
    "HOTSPOT_CUSTOMIZE_LEVEL3",
    "HOTSPOT_MEMSTACK_LEVEL0",
    "HOTSPOT_MEMSTACK_LEVEL1",
    "HOTSPOT_MEMSTACK_LEVEL2",
    "HOTSPOT_MEMSTACK_LEVEL3",
    "HOTSPOT_FOLLOW_PTI_ACTIVITY",
    "HOTSPOT_REAL_TIME_DUMP_WHEN_FULL",
    "HOTSPOT_REAL_TIME_DUMP",
    "FEATURE_MASK_DEBUG",
    "DEBUG_TEST_FLAG",
    "DEBUG_TEST_FLAG_UINT64",
    "TEST_STG",
]


def main():
    if len(sys.argv) != 2:
        return 2
    folder = sys.argv[1]
    with open(os.path.join(folder, "pip_info.csv"), "w") as out:
        for name, version in PACKAGES:
            out.write(name + "," + version + "\n")
    with open(os.path.join(folder, "env_variable_info.csv"), "w") as out:
        for name in NAMES:
            if name in os.environ:
                out.write(name + "," + os.environ[name] + "\n")
    return 0


sys.exit(main())
