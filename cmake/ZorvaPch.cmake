# Precompiled headers for the largest libraries. Most of a source file's compile time there goes to
# the standard headers, the value model, the async kit and (in the interface) Qt and the element
# toolkit, parsed again for every file; each library parses them once. The project compiles with
# QT_NO_KEYWORDS so that Qt's headers, once in every file, leave the words signals, slots and emit
# to the code.
option(ZORVA_PCH "Precompiled headers for the largest libraries" ON)

set(ZORVA_PCH_BASE
  <algorithm> <array> <chrono> <cmath> <cstdint> <exception> <functional> <map> <memory>
  <optional> <span> <string> <string_view> <unordered_map> <utility> <vector>
  [["core/value.h"]] [["core/async_future.h"]] [["core/async_loop.h"]] [["core/error.h"]]
  [["core/edn.h"]] [["core/fn.h"]] [["core/log.h"]] [["core/slot.h"]] [["core/text.h"]])
set(ZORVA_PCH_QT_CORE <QObject> <QString> <QPointF> <QSizeF>)
set(ZORVA_PCH_QT_GUI <QColor> <QImage> <QPainter> <QPainterPath>)
set(ZORVA_PCH_UI
  [["ui/toolkit/element.h"]] [["ui/toolkit/box_layout.h"]] [["ui/toolkit/flex.h"]]
  [["ui/toolkit/stack.h"]] [["ui/toolkit/text.h"]] [["ui/toolkit/decoration.h"]]
  [["ui/styles/qcolor.h"]] [["app/styles/themes.h"]] [["app/styles/visual_style.h"]])

# zorva_precompile(<target> <header sets...>): the target's C++ files start from the named sets
# (BASE, QT_CORE, QT_GUI, UI) of headers, precompiled once for it.
function(zorva_precompile target)
  if(NOT ZORVA_PCH)
    return()
  endif()
  set(headers)
  foreach(set_name ${ARGN})
    list(APPEND headers ${ZORVA_PCH_${set_name}})
  endforeach()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# Libraries compile their sources in batches too (as the test programs do): a batch parses the
# precompiled and the remaining shared headers once for eight files, which roughly halves the CPU
# time spent on the libraries. Sources therefore keep their file-local names distinct within a
# library.
option(ZORVA_UNITY "The largest libraries compile their sources in batches" ON)
set(ZORVA_UNITY_BATCH 8 CACHE STRING "Library sources per batch")

# zorva_unity(<targets...>): each target compiles its sources in batches of ZORVA_UNITY_BATCH.
function(zorva_unity)
  if(NOT ZORVA_UNITY)
    return()
  endif()
  set_target_properties(${ARGN} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ZORVA_UNITY_BATCH})
  # GCC takes the batched sources for headers and warns of every coroutine frame or lambda that
  # holds a type of the file's anonymous namespace; in a source file that is no fault.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    foreach(target ${ARGN})
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endforeach()
  endif()
endfunction()
