# The library exports the Scenovis class and nothing else: no internal class, no helper, no
# inline code of the libraries it builds on.
execute_process(COMMAND "${NM}" -DC --defined-only "${LIBRARY}"
                OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
set(others "")
foreach(line IN LISTS lines)
  # Address, type, name; the linker's own section markers are no export of ours.
  if(line MATCHES "^[0-9a-f]+ [A-Za-z] (.*)$")
    set(name "${CMAKE_MATCH_1}")
    if(NOT name MATCHES "^((typeinfo|typeinfo name|vtable) for Scenovis|Scenovis::.*)$"
       AND NOT name MATCHES "^(_edata|_end|__bss_start|_init|_fini)$")
      string(APPEND others "  ${name}\n")
    endif()
  endif()
endforeach()
if(others)
  message(FATAL_ERROR "exported besides the Scenovis class:\n${others}")
endif()
# The constructor, the destructor, the twelve methods, the later additions and the virtual
# table.
foreach(expected "Scenovis::Scenovis(QObject*)" "Scenovis::~Scenovis()" "vtable for Scenovis"
                 "Scenovis::getVtkView()" "Scenovis::lastError() const"
                 "Scenovis::setDefaultSurfaceFormat()" "Scenovis::clearVtkView()" "Scenovis::openVtkFile("
                 "Scenovis::setVtkMesh(" "Scenovis::renderPolyline(" "Scenovis::renderSprayPath("
                 "Scenovis::renderGrindingSurfacing(" "Scenovis::renderSprayPainting("
                 "Scenovis::renderTireMachining(" "Scenovis::renderContourTrajectory("
                 "Scenovis::renderZigzagTrajectory(" "Scenovis::addAxis("
                 "Scenovis::renderPointCloud(" "Scenovis::resetCamera()"
                 "Scenovis::setViewDirection(" "Scenovis::saveScreenshot(" "Scenovis::lastError()")
  string(FIND "${symbols}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "not exported: ${expected}")
  endif()
endforeach()
