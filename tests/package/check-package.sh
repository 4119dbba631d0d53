#!/usr/bin/env bash
# check-package.sh BUILD_DIR CPACK VERSION
# Makes the .deb from BUILD_DIR's programs into a scratch folder and checks what it holds.
set -euo pipefail
build=$1 cpack=$2 version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if ! "$cpack" --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL: cpack"
  exit 1
fi
deb="$work/out/lumora_${version}_amd64.deb"
[ -f "$deb" ] || { ls "$work/out"; echo "FAIL: no lumora_${version}_amd64.deb"; exit 1; }

# Contents.
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|/$||' >"$work/contents"
app=org.lumora.Lumora
for path in \
  ./usr/bin/lumora ./usr/bin/lumora-recordserver ./usr/bin/lumora-dicomtool ./usr/bin/lumora-samplegen \
  ./usr/share/applications/$app.desktop ./usr/share/metainfo/$app.metainfo.xml \
  ./usr/share/icons/hicolor/48x48/apps/$app.png ./usr/share/icons/hicolor/128x128/apps/$app.png \
  ./usr/share/icons/hicolor/256x256/apps/$app.png \
  ./usr/share/man/man1/lumora.1.gz ./usr/share/man/man1/lumora-recordserver.1.gz \
  ./usr/share/man/man1/lumora-dicomtool.1.gz ./usr/share/man/man1/lumora-samplegen.1.gz \
  ./usr/share/lumora/ServerEndpoints.plist ./usr/share/lumora/Modalities.plist \
  ./usr/share/lumora/BodyParts.plist ./usr/share/lumora/DateRanges.plist \
  ./usr/share/lumora/PictoraLocalSamples-1.zip ./usr/share/lumora/PictoraLocalSamples-2.zip \
  ./usr/share/lumora/PictoraLocalSamples-3.zip; do
  grep -qxF "$path" "$work/contents" || fail "$path is not in the package"
done
# Nothing of the build: no tests, benchmarks or generators of build products.
if grep -E '/(test_|bench_)|picturegen' "$work/contents"; then fail "build-only programs in the package"; fi

# Control fields: the libraries' packages come from dpkg-shlibdeps.
[ "$(dpkg-deb -f "$deb" Package)" = lumora ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version"
[ "$(dpkg-deb -f "$deb" Architecture)" = amd64 ] || fail "architecture"
depends=$(dpkg-deb -f "$deb" Depends)
for dep in libqt6widgets6 libqt6pdfwidgets6 'libdcmtk[0-9]+' libxml2 libsqlite3-0 libsodium23 'libqt6keychain1' \
  'libc6 \(>=' qt6-qpa-plugins fonts-dejavu-core; do
  grep -Eq "(^|, )$dep" <<<"$depends" || fail "Depends lacks $dep: $depends"
done

dpkg-deb -x "$deb" "$work/root"
root=$work/root

# Desktop entry: valid, opens files in Lumora, offers it for DICOM files.
desktop=$root/usr/share/applications/$app.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate"
grep -Eq '^Exec=lumora %[fF]$' "$desktop" || fail "Exec line: $(grep ^Exec "$desktop")"
grep -qx 'Categories=Graphics;MedicalSoftware;Viewer;' "$desktop" || fail "Categories"
grep -Eq '^MimeType=(.*;)?application/dicom;' "$desktop" || fail "MimeType"
grep -qx "Icon=$app" "$desktop" || fail "Icon"

# AppStream metainfo.
appstreamcli validate --no-net "$root/usr/share/metainfo/$app.metainfo.xml" || fail "appstreamcli validate"
grep -q "<release version=\"$version\"" "$root/usr/share/metainfo/$app.metainfo.xml" || fail "metainfo release version"

# Icons: PNG files of their folder's size (the IHDR width and height).
for size in 48 128 256; do
  png=$root/usr/share/icons/hicolor/${size}x${size}/apps/$app.png
  [ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$png is not a PNG"
  dims=$(od -An -tu1 -j16 -N8 "$png" | awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
  [ "$dims" = "$size $size" ] || fail "$png is $dims"
done

# Man pages: they render without warnings and name their program.
for page in lumora lumora-recordserver lumora-dicomtool lumora-samplegen; do
  file=$root/usr/share/man/man1/$page.1.gz
  out=$(MANWIDTH=80 man --warnings -l "$file" 2>"$work/man.err") || fail "man $page"
  [ ! -s "$work/man.err" ] || { cat "$work/man.err"; fail "warnings in $page.1"; }
  grep -q "^NAME" <<<"$out" && grep -Eq "^ +$page +- " <<<"$out" || fail "$page.1 has no NAME line for $page"
  grep -q "Lumora $version" <<<"$out" || fail "$page.1 does not carry the version"
done

# The programs run from the package, without the build tree: no run path into it, and the
# version comes out without a display.
for prog in lumora lumora-recordserver lumora-dicomtool lumora-samplegen; do
  if readelf -d "$root/usr/bin/$prog" | grep -E 'R(UN)?PATH'; then fail "$prog has a run path"; fi
done
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u LUMORA_RESOURCES QT_QPA_PLATFORM=xcb "$root/usr/bin/lumora" --version) \
  || fail "installed lumora --version"
[ "$out" = "Lumora $version" ] || fail "installed lumora --version printed: $out"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "lumora_${version}_amd64.deb: $(wc -l <"$work/contents") entries, Depends: $depends"
