# Writes CHANGELOG.md (Keep a Changelog) as a Debian changelog, the form dpkg
# and lintian read a native package's changelog.gz in: one entry a release,
# newest first, each change a "  * Kind: text" item, signed by the maintainer.
# A release still marked "unreleased" goes to UNRELEASED, dated at
# SOURCE_DATE_EPOCH (which the package build always sets) or else now.
include(${CMAKE_CURRENT_LIST_DIR}/SplitText.cmake)

# The RFC 5322 date of a day given as YYYY-MM-DD, at midnight UTC.
function(inktyper_changelog_date day outVar)
  if(NOT day MATCHES "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
    message(FATAL_ERROR "CHANGELOG.md: '${day}' is not a date written YYYY-MM-DD")
  endif()
  set(year ${CMAKE_MATCH_1})
  math(EXPR month "${CMAKE_MATCH_2} + 0")
  math(EXPR dayOfMonth "${CMAKE_MATCH_3} + 0")
  # Day of the week by Zeller's congruence, with January and February counted
  # as months 13 and 14 of the year before; 0 is Saturday.
  set(m ${month})
  set(y ${year})
  if(m LESS 3)
    math(EXPR m "${m} + 12")
    math(EXPR y "${y} - 1")
  endif()
  math(EXPR weekday "(${dayOfMonth} + (13 * (${m} + 1)) / 5 + ${y} + ${y} / 4 - ${y} / 100 + ${y} / 400) % 7")
  set(weekdays Sat Sun Mon Tue Wed Thu Fri)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET weekdays ${weekday} weekdayName)
  math(EXPR monthIndex "${month} - 1")
  list(GET months ${monthIndex} monthName)
  set(${outVar} "${weekdayName}, ${CMAKE_MATCH_3} ${monthName} ${year} 00:00:00 +0000" PARENT_SCOPE)
endfunction()

# The seconds from 1970-01-01 to midnight UTC of a day given as YYYY-MM-DD (from 1970 on),
# counted in whole 400-year eras of 146097 days with March as each year's first month, so that
# the leap day comes last.
function(inktyper_day_epoch day outVar)
  if(NOT day MATCHES "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
    message(FATAL_ERROR "'${day}' is not a date written YYYY-MM-DD")
  endif()
  set(year ${CMAKE_MATCH_1})
  math(EXPR month "${CMAKE_MATCH_2} + 0")
  math(EXPR dayOfMonth "${CMAKE_MATCH_3} + 0")
  if(month LESS_EQUAL 2)
    math(EXPR year "${year} - 1")
    math(EXPR month "${month} + 9")
  else()
    math(EXPR month "${month} - 3")
  endif()
  math(EXPR era "${year} / 400")
  math(EXPR yearOfEra "${year} - ${era} * 400")
  math(EXPR dayOfYear "(153 * ${month} + 2) / 5 + ${dayOfMonth} - 1")
  math(EXPR dayOfEra "${yearOfEra} * 365 + ${yearOfEra} / 4 - ${yearOfEra} / 100 + ${dayOfYear}")
  math(EXPR seconds "(${era} * 146097 + ${dayOfEra} - 719468) * 86400")
  set(${outVar} ${seconds} PARENT_SCOPE)
endfunction()

# Breaks `text` at blanks into lines of at most 79 characters, the lines after
# the first indented by four blanks; a word longer than a line stays whole.
function(inktyper_changelog_wrap text outVar)
  set(lines "")
  string(LENGTH "${text}" length)
  while(length GREATER 79)
    string(SUBSTRING "${text}" 0 80 head)
    string(FIND "${head}" " " cut REVERSE)
    if(cut LESS 5)
      string(FIND "${text}" " " cut)
      if(cut EQUAL -1)
        break()
      endif()
    endif()
    string(SUBSTRING "${text}" 0 ${cut} line)
    string(APPEND lines "${line}\n")
    math(EXPR cut "${cut} + 1")
    string(SUBSTRING "${text}" ${cut} -1 text)
    set(text "    ${text}")
    string(LENGTH "${text}" length)
  endwhile()
  set(${outVar} "${lines}${text}" PARENT_SCOPE)
endfunction()

# Reads `markdown` (the whole of CHANGELOG.md) and sets `outVar` to the Debian
# changelog of package `package`, signed by `maintainer` ("Name <address>").
function(inktyper_debian_changelog markdown package maintainer outVar)
  set(entries "")
  inktyper_split_at("${markdown}" "\n## [" preamble rest found)
  if(NOT found)
    message(FATAL_ERROR "CHANGELOG.md holds no release (\"## [VERSION] - DATE\")")
  endif()
  while(NOT rest STREQUAL "")
    # `rest` starts with one release's "VERSION] - DATE" line; its changes run
    # up to the next release's heading.
    inktyper_split_at("${rest}" "\n## [" release rest found)
    if(NOT release MATCHES "^([^]\n]+)\\] - ([^\n]+)\n(.*)$")
      message(FATAL_ERROR "CHANGELOG.md: a release heading is not \"## [VERSION] - DATE\"")
    endif()
    set(version "${CMAKE_MATCH_1}")
    set(day "${CMAKE_MATCH_2}")
    set(changes "${CMAKE_MATCH_3}")
    # Keep a Changelog writes "Unreleased"; either case counts. The changes
    # gathered for a later version than the one packaged are not its own.
    string(TOLOWER "${day}" dayWord)
    if(dayWord STREQUAL "unreleased" AND DEFINED CPACK_PACKAGE_VERSION
       AND CPACK_PACKAGE_VERSION VERSION_LESS version)
      continue()
    endif()
    if(dayWord STREQUAL "unreleased")
      set(distribution UNRELEASED)
      string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
    else()
      set(distribution unstable)
      inktyper_changelog_date("${day}" date)
    endif()

    # Each "### Kind" group's items become "  * Kind: text", wrapped anew to
    # fit 80 columns.
    set(items "")
    inktyper_split_at("${changes}" "### " skipped groups hasGroup)
    while(hasGroup)
      inktyper_split_at("${groups}" "### " group groups hasGroup)
      string(REGEX MATCH "^[^\n]+" kind "${group}")
      string(LENGTH "${kind}" kindLength)
      string(SUBSTRING "${group}" ${kindLength} -1 group)
      string(STRIP "${group}" group)
      string(REPLACE "\n  " " " group "${group}")
      while(NOT group STREQUAL "")
        inktyper_split_at("${group}" "\n" item group found)
        if(item MATCHES "^- (.+)$")
          inktyper_changelog_wrap("  * ${kind}: ${CMAKE_MATCH_1}" item)
          string(APPEND items "\n${item}")
        endif()
      endwhile()
    endwhile()
    if(items STREQUAL "")
      message(FATAL_ERROR "CHANGELOG.md: release ${version} lists no change")
    endif()
    string(APPEND entries "${package} (${version}) ${distribution}; urgency=medium\n${items}\n\n"
           " -- ${maintainer}  ${date}\n\n")
  endwhile()
  string(STRIP "${entries}" entries)
  set(${outVar} "${entries}\n" PARENT_SCOPE)
endfunction()
