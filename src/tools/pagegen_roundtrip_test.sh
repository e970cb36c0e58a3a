#!/usr/bin/env bash
# Page-table generator against the reference tools: every stream must expand with
# `brotli -d` to the original file, every script hash must equal
# `openssl dgst -sha256 -binary | base64`, and index.html must carry the policy.
set -euo pipefail
pagegen=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dist=$work/dist
mkdir -p "$dist/assets/nested"
cat > "$dist/index.html" <<'HTML'
<!doctype html>
<html lang="en">
  <HEAD>
    <META charset="UTF-8" />
    <title>Fixture</title>
    <script type="module" crossorigin src="/assets/index-AbCd1234.js"></script>
  </HEAD>
  <body><div id="root"></div></body>
</html>
HTML
printf 'console.log("main");\n' > "$dist/assets/index-AbCd1234.js"
printf 'export default 1;\n' > "$dist/assets/Zed-lazy.js"
printf 'export const upper = 2;\n' > "$dist/assets/A-Upper.js"
printf 'export const nested = 3;\n' > "$dist/assets/nested/deep.mjs"
printf 'body{margin:0}' > "$dist/assets/index.css"
head -c 70000 /dev/urandom > "$dist/assets/noise.png"
: > "$dist/assets/empty.woff2"

"$pagegen" "$dist" "$work/pages.br" "$work/table.cpp" "$work/blob.S" "$work/manifest.tsv"

fail=0
check() { if ! eval "$2"; then echo "FAIL: $1"; fail=1; fi; }
entries=0
while IFS=$'\t' read -r key offset size raw hash; do
  [[ $key == "#csp" ]] && { csp=$offset; continue; }
  entries=$((entries + 1))
  dd if="$work/pages.br" of="$work/one.br" iflag=skip_bytes,count_bytes skip="$offset" count="$size" status=none
  brotli -d -c "$work/one.br" > "$work/one" || { echo "FAIL: brotli -d $key"; fail=1; continue; }
  check "$key size" '[ "$(stat -c %s "$work/one")" = "$raw" ]'
  if [[ $key == /index.html ]]; then
    cp "$work/one" "$work/index.html"
  else
    check "$key content" 'cmp -s "$work/one" "$dist$key"'
  fi
  if [[ $hash != "-" ]]; then
    want=$(openssl dgst -sha256 -binary "$dist$key" | base64)
    check "$key hash" '[ "$hash" = "$want" ]'
  fi
done < "$work/manifest.tsv"

check "entry count" '[ "$entries" = 8 ]'
check "every byte of the blob belongs to an entry" \
  '[ "$(awk -F"\t" "\$1 !~ /^#/ {s += \$3} END {print s}" "$work/manifest.tsv")" = "$(stat -c %s "$work/pages.br")" ]'
# Hash order: paths compared without regard to case (A-Upper, index, nested/deep, Zed-lazy).
order=$(awk -F'\t' '$5 != "-" && $1 !~ /^#/ {print tolower($1) "\t" $5}' "$work/manifest.tsv" | sort | cut -f2 |
        sed "s/.*/'sha256-&'/" | paste -sd' ')
check "policy" '[[ "$csp" == *"; script-src '"'"'self'"'"' $order" ]]'
check "policy starts with the fixed directives" \
  '[[ "$csp" == "style-src '"'"'unsafe-inline'"'"' '"'"'self'"'"'; default-src '"'"'self'"'"'; img-src"* ]]'
check "meta element right after the charset" \
  'grep -A1 "<META charset" "$work/index.html" | tail -n 1 | grep -xF "    <meta http-equiv=\"Content-Security-Policy\" content=\"$csp\" />" >/dev/null'
check "index otherwise unchanged" \
  'diff <(grep -v "Content-Security-Policy" "$work/index.html") "$dist/index.html" >/dev/null'
grep -q 'incbin' "$work/blob.S" || { echo "FAIL: blob source"; fail=1; }

if [ $fail -eq 0 ]; then echo "page table round trip: $entries entries ok"; fi
exit $fail
