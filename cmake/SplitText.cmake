# Cutting a text at a separator, for the documents the install rules write.
include_guard(GLOBAL)

# Splits `text` at the first `separator`: `headVar` gets what comes before it,
# `restVar` what comes after it, and `foundVar` whether it is there at all
# (when it is not, the head is the whole text and the rest is empty).
function(inktyper_split_at text separator headVar restVar foundVar)
  string(FIND "${text}" "${separator}" at)
  if(at EQUAL -1)
    set(${headVar} "${text}" PARENT_SCOPE)
    set(${restVar} "" PARENT_SCOPE)
    set(${foundVar} FALSE PARENT_SCOPE)
    return()
  endif()
  string(SUBSTRING "${text}" 0 ${at} head)
  string(LENGTH "${separator}" length)
  math(EXPR at "${at} + ${length}")
  string(SUBSTRING "${text}" ${at} -1 rest)
  set(${headVar} "${head}" PARENT_SCOPE)
  set(${restVar} "${rest}" PARENT_SCOPE)
  set(${foundVar} TRUE PARENT_SCOPE)
endfunction()
