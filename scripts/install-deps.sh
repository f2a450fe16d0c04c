#!/usr/bin/env bash
# Installs the build and test dependencies that are missing: a C++20 compiler, CMake, SLEEF (the
# vector math library), libsndfile (audio formats) with pkg-config, GoogleTest, for the benchmarks
# Google Benchmark, for the Python module pybind11 with the system Python's headers, NumPy,
# pytest, Dask (distributed), matplotlib, and the setuptools, wheel, venv and pip of pip install,
# and SPTK, whose spectrum decoder the coding tests run as a yardstick. As root it uses apt-get;
# otherwise it names the packages to install.
set -euo pipefail

packages=()
command -v cmake >/dev/null 2>&1 || packages+=(cmake)
command -v g++ >/dev/null 2>&1 || packages+=(g++)
command -v make >/dev/null 2>&1 || packages+=(make)
dpkg -s libsleef-dev >/dev/null 2>&1 || packages+=(libsleef-dev)
[ -f /usr/include/gtest/gtest.h ] || packages+=(libgtest-dev)
[ -f /usr/include/benchmark/benchmark.h ] || packages+=(libbenchmark-dev)
command -v pkg-config >/dev/null 2>&1 || packages+=(pkg-config)
[ -f /usr/include/sndfile.h ] || packages+=(libsndfile1-dev)
for python_package in pybind11-dev python3-dev python3-numpy python3-pytest python3-dask \
  python3-distributed python3-matplotlib python3-setuptools python3-wheel python3-venv \
  python3-pip; do
  dpkg -s "$python_package" >/dev/null 2>&1 || packages+=("$python_package")
done
# SPTK's spectrum decoder is run by the coding tests as a yardstick (never linked).
command -v sptk >/dev/null 2>&1 || packages+=(sptk)
for extra in "$@"; do
  dpkg -s "$extra" >/dev/null 2>&1 || packages+=("$extra")
done

if [ ${#packages[@]} -eq 0 ]; then
  exit 0
fi
if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${packages[@]}" >/dev/null
else
  echo "Please install these packages (for example: sudo apt-get install ${packages[*]})" >&2
  exit 1
fi
