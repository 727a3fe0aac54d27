# Idle cost and wake-up latency of a protocol driver's worker threads.
tarnvik_bench(protocol_idle SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProtocolIdleBench.cpp)
