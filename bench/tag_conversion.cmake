# Cost of turning protocol words into tag values and back, and of delivering
# one result to a numeric tag.
tarnvik_bench(tag_conversion SOURCES ${CMAKE_CURRENT_LIST_DIR}/TagConversionBench.cpp LIBS benchmark::benchmark)
