#!/usr/bin/env bash
# Installs what building, running and testing Quenwick needs on Debian 12: Debian packages
# through apt-get (with sudo when not root) and the page's npm packages with `npm ci`.
# Installs only what is missing; safe to run again.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git
  # libraries
  nlohmann-json3-dev libfmt-dev libsqlite3-dev libxxhash-dev libssl-dev libcurl4-openssl-dev
  libcpp-httplib-dev libpugixml-dev libplist-dev libarchive-dev libbrotli-dev brotli
  libturbojpeg0-dev libpng-dev libtiff-dev liblcms2-dev libheif-dev libraw-dev libonig-dev libicu-dev libglib2.0-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev libgtest-dev libgmock-dev
  # the vision helper's face detector and its cascades
  libopencv-objdetect-dev libopencv-imgproc-dev opencv-data
  # outside tools the program runs
  libimage-exiftool-perl ffmpeg
  # the page's browser tests
  chromium
  # test harnesses: schemas, a display, a private session bus and keyring, loop images
  libxml2-utils xvfb xauth libxtst-dev dbus dbus-x11 gnome-keyring e2fsprogs util-linux xxhash
  # QR codes for the page's clock-reading tests
  qrencode
  # the tiny picture and text models that the model-pack tests make (run with /usr/bin/python3)
  python3-onnx python3-numpy
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# Node.js and npm may come from elsewhere than Debian; install Debian's only when absent.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  missing+=(nodejs npm)
fi

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=()
  if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The portrait the face tests read: the astronaut of scikit-image's data folder, a public-domain
# photograph, taken out of Debian's package without installing it, into the build's cache.
portrait="$here/build-cache/fixtures/astronaut.png"
if [[ ! -f $portrait ]]; then
  download="$(mktemp -d)"
  chmod 755 "$download"  # apt's download user writes into it
  if ! (cd "$download" && apt-get download -qq python3-skimage 2>/dev/null); then
    sudo=()
    if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
    "${sudo[@]}" apt-get update -qq
    (cd "$download" && apt-get download -qq python3-skimage)
  fi
  dpkg-deb --fsys-tarfile "$download"/python3-skimage_*.deb |
    tar -x -C "$download" ./usr/lib/python3/dist-packages/skimage/data/astronaut.png
  mkdir -p "$(dirname "$portrait")"
  mv "$download/usr/lib/python3/dist-packages/skimage/data/astronaut.png" "$portrait"
  rm -rf "$download"
fi

# The page's packages, exactly as locked; and ONNX Runtime's CPU library with its C API headers,
# which Debian doesn't package, without the packages' install scripts (they fetch other builds).
for dir in "$here/ui" "$here/e2e" "$here/third_party/onnxruntime"; do
  if [[ -f "$dir/package-lock.json" ]]; then
    if [[ ! -d "$dir/node_modules" || "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]]; then
      scripts=()
      [[ $dir == */third_party/* ]] && scripts=(--ignore-scripts)
      (cd "$dir" && npm ci "${scripts[@]}" --no-audit --no-fund --loglevel=error)
    fi
  fi
done
