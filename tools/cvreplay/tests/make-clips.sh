#!/usr/bin/env bash
# Makes the raw clips the cvreplay tests run, with ffmpeg's synthetic
# sources, into DIR. Small pictures and a few seconds each: the clips are
# made at test time and never kept.
#
#   make-clips.sh DIR
#
# Every clip is 25 frames a second; yuy2 clips are yuyv422, rgb clips rgb24.
set -euo pipefail
out=${1:?usage: make-clips.sh DIR}
mkdir -p "$out"

raw() {  # raw NAME PIXFMT FFMPEG-INPUT-AND-FILTER-ARGS...
  local name=$1 fmt=$2
  shift 2
  ffmpeg -v error -nostdin -y "$@" -f rawvideo -pix_fmt "$fmt" "$out/$name"
}
grey160="color=c=gray:s=160x120:r=25"

# A still grey picture with a still pattern: nothing should ever fire.
raw static.yuv yuyv422 -f lavfi -i "$grey160:d=6" \
  -vf "drawbox=x=30:y=40:w=20:h=20:color=black:t=fill,drawbox=x=100:y=20:w=30:h=60:color=white:t=fill"

# A white square: still in the left half for 1 s, moves within it until
# 1.4 s, waits, jumps to the right half at 2 s and moves to and fro there
# until the end (8 s).
raw motion.yuv yuyv422 -f lavfi -i "$grey160:d=8" -f lavfi -i "color=c=white:s=24x24:r=25" \
  -filter_complex "[0][1]overlay=y=48:shortest=1:x='if(lt(t,1),4,if(lt(t,1.4),4+100*(t-1),if(lt(t,2),44,100+20*abs(mod(t*5,2)-1))))'"

# A textured scene whose lens is covered (black) from 3 s on.
raw covered.yuv yuyv422 -f lavfi -i "testsrc=s=320x240:r=25:d=6" \
  -vf "drawbox=x=0:y=0:w=iw:h=ih:color=black:t=fill:enable='gte(t,3)'"

# The same scene, sharp until 3 s and out of focus after.
raw defocus.rgb rgb24 -f lavfi -i "testsrc=s=320x240:r=25:d=6" -vf "boxblur=8:enable='gte(t,3)'"

# A dark box put down at 2 s in the left half and left there; and the
# same box standing there from the start and taken away at 2 s.
raw putdown.yuv yuyv422 -f lavfi -i "$grey160:d=10" \
  -vf "drawbox=x=30:y=40:w=20:h=20:color=black:t=fill:enable='gte(t,2)'"
raw takeaway.yuv yuyv422 -f lavfi -i "$grey160:d=10" \
  -vf "drawbox=x=30:y=40:w=20:h=20:color=black:t=fill:enable='lt(t,2)'"
# The same box coming in at 1 s and circling in the left half without a
# pause (radius 16 pixels, 128 pixels a second) until the end.
raw circling.yuv yuyv422 -f lavfi -i "$grey160:d=10" -f lavfi -i "color=c=black:s=20x20:r=25" \
  -filter_complex "[0][1]overlay=shortest=1:x='24+16*cos(8*t)':y='50+16*sin(8*t)':enable='gte(t,1)'"

# A dark square walking right through the middle of the picture (1 s to
# 3 s), waiting, and walking back left (5 s to 7 s); and one that walks
# right from 1 s to 2 s and stops well before the middle.
raw cross.yuv yuyv422 -f lavfi -i "$grey160:d=8" -f lavfi -i "color=c=black:s=16x16:r=25" \
  -filter_complex "[0][1]overlay=y=52:shortest=1:x='if(lt(t,1),20,if(lt(t,3),20+55*(t-1),if(lt(t,5),130,130-55*min(t-5,2))))'"
raw short.yuv yuyv422 -f lavfi -i "$grey160:d=8" -f lavfi -i "color=c=black:s=16x16:r=25" \
  -filter_complex "[0][1]overlay=y=52:shortest=1:x='if(lt(t,1),20,if(lt(t,2),20+40*(t-1),60))'"
