#!/usr/bin/env python3
"""Compares decoded WAV files with ffmpeg's decode of the same streams.

  compare.py CHECK [CHECK...]

Each CHECK is one of
  OUT.wav:md5:REF.md5
      the 16-bit samples of OUT must be exactly those whose MD5 REF.md5 holds
  OUT.wav:snr:REF.wav:DB:LAG
      OUT must have REF's number of channels, and the first channel of OUT,
      its first sample matched against sample LAG of REF's first channel,
      must reach DB dB of signal to noise over the samples both have
      (decoders differ in what they hold back)

Exits 0 when every check holds, 1 with the reasons otherwise."""
import hashlib
import math
import struct
import sys


def read_wav(path):
    data = open(path, "rb").read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        sys.exit(f"{path}: not a WAV file")
    pos, channels = 12, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            channels = struct.unpack("<H", body[2:4])[0]
        elif tag == b"data":
            return channels, body
        pos += 8 + size + (size & 1)
    sys.exit(f"{path}: no data chunk")


def first_channel(channels, pcm):
    samples = struct.unpack(f"<{len(pcm) // 2}h", pcm[:len(pcm) // 2 * 2])
    return samples[::channels]


def check(spec):
    out, kind, ref, *rest = spec.split(":")
    channels, pcm = read_wav(out)
    if kind == "md5":
        want = open(ref).read().split()[0]
        got = hashlib.md5(pcm).hexdigest()
        return None if got == want else f"{out}: MD5 {got}, ffmpeg's decode {want} ({len(pcm)} bytes)"
    floor, lag = float(rest[0]), int(rest[1])
    ref_channels, ref_pcm = read_wav(ref)
    if channels != ref_channels:
        return f"{out}: {channels} channels, ffmpeg's decode has {ref_channels}"
    ours = first_channel(channels, pcm)
    theirs = first_channel(ref_channels, ref_pcm)[lag:]
    n = min(len(ours), len(theirs))
    if n < len(theirs) // 2:
        return f"{out}: {len(ours)} samples against ffmpeg's {len(theirs)}"
    signal = sum(r * r for r in theirs[:n])
    noise = sum((a - b) ** 2 for a, b in zip(ours[:n], theirs[:n]))
    snr = 99.0 if noise == 0 else 10 * math.log10(signal / noise)
    print(f"{out}: SNR {snr:.1f} dB over {n} samples")
    return None if snr >= floor else f"{out}: SNR {snr:.1f} dB is below {floor} dB"


def main():
    failures = [f for f in map(check, sys.argv[1:]) if f]
    for f in failures:
        print("FAILED:", f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
