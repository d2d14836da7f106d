# Fails when one of FILES (libraries or objects, separated by ;) calls a helper of the compiler's
# runtime for 128-bit integer division or binary128 arithmetic (__udivti3, __multf3, ...) or
# libquadmath: that arithmetic is meant to be all the program's own. With NO_HEAP set, it also
# fails on any call that takes memory from the heap. NM is the nm program that lists the
# undefined symbols.
foreach(file IN LISTS FILES)
  execute_process(COMMAND ${NM} -u ${file} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} -u ${file} failed")
  endif()
  set(pattern "__[a-z0-9]*(ti|tf)[0-9]*\n|[a-z_]*quadmath[a-z_]*")
  if(NO_HEAP)
    # operator new and new[] in every form, and the C allocation functions.
    string(APPEND pattern "|_Zn[wa][a-zA-Z0-9_]*|[^a-z_](malloc|calloc|realloc|aligned_alloc)\n")
  endif()
  string(REGEX MATCHALL "${pattern}" found "${symbols}")
  if(found)
    message(FATAL_ERROR "${file} calls: ${found}")
  endif()
endforeach()
