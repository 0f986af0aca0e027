# OpenCV's core and image-processing modules (and, when present, its video
# module) as imported targets ks::opencv and ks::opencv_video. Debian ships
# OpenCV's own package configuration only with the package of every module,
# so the headers and libraries of the few modules used are found directly.
find_path(KS_OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
find_library(KS_OPENCV_CORE opencv_core REQUIRED)
find_library(KS_OPENCV_IMGPROC opencv_imgproc REQUIRED)
# Linked only as needed: every program that links the platform layer gets
# the imaging library, and one that uses none of its OpenCV kernels must
# not load OpenCV and what it brings (start-up time of many small programs).
set(CMAKE_LINK_LIBRARY_USING_KS_AS_NEEDED "LINKER:--push-state,--as-needed" "<LINK_ITEM>" "LINKER:--pop-state")
set(CMAKE_LINK_LIBRARY_USING_KS_AS_NEEDED_SUPPORTED TRUE)
add_library(ks_opencv INTERFACE IMPORTED GLOBAL)
target_include_directories(ks_opencv SYSTEM INTERFACE ${KS_OPENCV_INCLUDE_DIR})
target_link_libraries(ks_opencv INTERFACE "$<LINK_LIBRARY:KS_AS_NEEDED,${KS_OPENCV_IMGPROC},${KS_OPENCV_CORE}>")
add_library(ks::opencv ALIAS ks_opencv)

find_library(KS_OPENCV_VIDEO opencv_video)
if(KS_OPENCV_VIDEO)
  add_library(ks_opencv_video INTERFACE IMPORTED GLOBAL)
  target_link_libraries(ks_opencv_video INTERFACE "$<LINK_LIBRARY:KS_AS_NEEDED,${KS_OPENCV_VIDEO}>" ks_opencv)
  add_library(ks::opencv_video ALIAS ks_opencv_video)
endif()
