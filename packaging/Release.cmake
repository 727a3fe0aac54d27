# The release's version and date, from the changelog's top entry, so that both
# manual pages (the hand-written one of tarnvik, the help2man one of tarnvikctl)
# carry the same ones however and whenever they are built:
#   TARNVIK_RELEASE_VERSION  the entry's version, e.g. 1.0.1
#   TARNVIK_RELEASE_EPOCH    its time in seconds since 1970, the SOURCE_DATE_EPOCH
#                            that help2man takes its date from
#   TARNVIK_RELEASE_MONTH    the date as help2man writes it, e.g. "December 2026"
set(_changelog ${CMAKE_CURRENT_LIST_DIR}/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_changelog})
file(STRINGS ${_changelog} _lines)
list(GET _lines 0 _top)
if(NOT _top MATCHES "^tarnvik \\(([^)]+)\\)")
  message(FATAL_ERROR "${_changelog}: the first line is not an entry: ${_top}")
endif()
set(TARNVIK_RELEASE_VERSION ${CMAKE_MATCH_1})

# The top entry's trailer line: " -- name <address>  Tue, 15 Dec 2026 23:30:45 +0000".
set(_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
set(_names January February March April May June July August September October November December)
set(_trailer "")
foreach(_line IN LISTS _lines)
  if(_line MATCHES "^ -- ")
    set(_trailer "${_line}")
    break()
  endif()
endforeach()
if(NOT _trailer MATCHES
   ", +([0-9]?[0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ([0-9][0-9]):([0-9][0-9]):([0-9][0-9]) ([+-])([0-9][0-9])([0-9][0-9])$")
  message(FATAL_ERROR "${_changelog}: the top entry has no date like 'Tue, 15 Dec 2026 23:30:45 +0000': ${_trailer}")
endif()
set(_day ${CMAKE_MATCH_1})
set(_year ${CMAKE_MATCH_3})
set(_offset "${CMAKE_MATCH_7}(${CMAKE_MATCH_8}*3600+${CMAKE_MATCH_9}*60)")
math(EXPR _clock "${CMAKE_MATCH_4}*3600+${CMAKE_MATCH_5}*60+${CMAKE_MATCH_6}")
list(FIND _months ${CMAKE_MATCH_2} _month)
if(_month LESS 0)
  message(FATAL_ERROR "${_changelog}: no month ${CMAKE_MATCH_2} in the top entry's date")
endif()
list(GET _names ${_month} _name)
set(TARNVIK_RELEASE_MONTH "${_name} ${_year}")

# Days since 1970-01-01 of a civil date, counting years from March so that the
# leap day comes last.
math(EXPR _month "${_month} + 1")
if(_month LESS_EQUAL 2)
  math(EXPR _year "${_year} - 1")
  math(EXPR _shifted "${_month} + 9")
else()
  math(EXPR _shifted "${_month} - 3")
endif()
math(EXPR _era "${_year} / 400")
math(EXPR _yoe "${_year} - ${_era} * 400")
math(EXPR _doy "(153 * ${_shifted} + 2) / 5 + ${_day} - 1")
math(EXPR _doe "${_yoe} * 365 + ${_yoe} / 4 - ${_yoe} / 100 + ${_doy}")
math(EXPR _days "${_era} * 146097 + ${_doe} - 719468")
math(EXPR TARNVIK_RELEASE_EPOCH "${_days} * 86400 + ${_clock} - ${_offset}")
