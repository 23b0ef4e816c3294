# Prints each of FILES (a list) with its size, so that the demo shows what each
# format takes for the same read: cmake -DFILES="a;b" -P sizes.cmake
foreach(name IN LISTS FILES)
  file(SIZE ${name} bytes)
  message("${bytes} bytes  ${name}")
endforeach()
