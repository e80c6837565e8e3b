@echo off
cd /work/wt/issue10/build/tarvik-bench-qnk8bvlu/rss-out
