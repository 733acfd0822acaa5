#!/usr/bin/env bash
# Installs the Debian packages the engine needs to build, run and test, and only
# those that are missing, so a second run is quick. Works as root or with sudo.
set -euo pipefail

packages=(
    g++ cmake pkgconf make
    libglfw3-dev libglm-dev libspdlog-dev libfmt-dev libstb-dev python3-glad zlib1g-dev
    libgtest-dev libbenchmark-dev
    # Scene files: the glTF and OBJ parsers (header-only here) and the test
    # models the importer's tests read.
    libtinygltf-dev nlohmann-json3-dev libtinyobjloader-dev assimp-testmodels
    # OpenEXR images of the render tool and the viewer; exrheader for the tests.
    libopenexr-dev openexr
    xvfb xauth xdotool imagemagick libgl1-mesa-dri
    # Sanitizer and fuzzer build (clang with libFuzzer) and memcheck runs.
    clang libclang-rt-14-dev valgrind
)
if [[ "${SLV_EXTRA_PACKAGES:-}" != "" ]]; then
    read -r -a extra <<<"$SLV_EXTRA_PACKAGES"
    packages+=("${extra[@]}")
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing missing packages: ${missing[*]}"
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
    sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
