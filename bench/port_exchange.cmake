# One write-then-read exchange over a pseudo-terminal pair.
tarnvik_bench(port_exchange SOURCES ${CMAKE_CURRENT_LIST_DIR}/port_exchange.cpp LIBS benchmark::benchmark)
