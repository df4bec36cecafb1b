#!/usr/bin/python3
"""Encodes the demo's test video, video/demo.roq: ffmpeg's "testsrc" pattern, 256 x 192 at 30
frames per second for 2 seconds, with ffmpeg's RoQ encoder. The material "video/demo" plays it
looping ("testVideo demo.roq" shows it too). Run with ffmpeg installed (the build never needs it):

    /usr/bin/python3 demo/make_demo_video.py
"""
import os
import subprocess

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "basevlq", "pak0", "video", "demo.roq")

if __name__ == "__main__":
    os.makedirs(os.path.dirname(OUT), exist_ok=True)
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=256x192:rate=30",
                    "-t", "2", "-c:v", "roqvideo", "-f", "roq", "-bitexact", OUT], check=True)
