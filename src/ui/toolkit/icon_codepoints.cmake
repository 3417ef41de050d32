# Turns the icon font's SCSS codepoint map ("name": e5cd,) into a sorted C++ table of
# {"name", 0xe5cd} rows. Run with -DIN=<scss> -DOUT=<inc>.
file(STRINGS "${IN}" lines REGEX "^[ \t]*\"[a-z0-9_]+\": [0-9a-f]+,?$")
set(rows "")
foreach(line ${lines})
  string(REGEX REPLACE "^[ \t]*\"([a-z0-9_]+)\": ([0-9a-f]+),?$" "\\1;\\2" pair "${line}")
  list(GET pair 0 name)
  list(GET pair 1 code)
  list(APPEND rows "{\"${name}\", 0x${code}},")
endforeach()
list(SORT rows)
list(REMOVE_DUPLICATES rows)
string(REPLACE ";" "\n" body "${rows}")
file(WRITE "${OUT}" "// Generated from the icon font's codepoint list; do not edit.\n${body}\n")
