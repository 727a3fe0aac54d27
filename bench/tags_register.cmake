# Registering 10,000 tags on one Modbus station: time and memory.
tarnvik_bench(tags_register SOURCES ${CMAKE_CURRENT_LIST_DIR}/tags_register.cpp)
