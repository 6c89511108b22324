#!/usr/bin/env bash
# The bash completion as bash runs it: each case sources the file in a fresh non-interactive
# shell, sets COMP_WORDS and COMP_CWORD as bash splits the line (COMP_WORDBREAKS makes '=' a
# word of its own), calls the function `complete` registered with the word being completed and
# the one before, and compares its replies, sorted, with the expected ones.
# Usage: completion_test.sh COMPLETION-FILE
set -u
completion=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir folder other
touch scan.pcx SCAN2.PCX notes.txt 'two words.pcx' folder/inner.pcx page.pbm photo.PGM x.ppm y.pnm z.pam \
  x.png shot.JPG d.jpeg scan.Tif e.TIFF logo.Png x.gif notes.pcx.txt

failures=0
# expect 'REPLIES' WORD...: the command line's words up to the cursor, the last one the word
# being completed; REPLIES blank-separated and sorted ('' for none).
expect() {
  local want=$1
  shift
  local got
  got=$(bash --norc --noprofile -c '
    source "$1" || exit 2
    shift
    registered=$(complete -p inktyper) || exit 3
    [[ $registered == "complete -F _inktyper inktyper" ]] || exit 3
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    current=${COMP_WORDS[COMP_CWORD]}
    # What readline completes: the text after a "=" that bash split off.
    [[ $current == = ]] && current=
    _inktyper inktyper "$current" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd " " -
  ' bash "$completion" "$@")
  local status=$?
  if [[ $status -ne 0 || $got != "$want" ]]; then
    printf 'completing [%s]: got [%s] (status %d), want [%s]\n' "$*" "$got" "$status" "$want"
    failures=$((failures + 1))
  fi
}

first='-- --ascii --braille --help --invert --mix --mix= --quiet --sample --version -a -b -h -i -m -q'
later='-- --ascii --braille --invert --mix --mix= --quiet --sample -a -b -i -m -q'
images='SCAN2.PCX d.jpeg e.TIFF folder logo.Png other page.pbm photo.PGM scan.Tif scan.pcx shot.JPG'
images+=' two words.pcx x.png x.ppm y.pnm z.pam'

# Options, --help, -h and --version only as the first word.
expect "$first" inktyper -
expect "$later" inktyper -i -
expect "$later" inktyper scan.pcx 80 -
expect '--help' inktyper --he
expect '' inktyper -i --he
expect '--invert' inktyper --inv
expect '--braille' inktyper --br
expect '--ascii' inktyper --as
expect '--quiet' inktyper --q
expect "$images" inktyper -q ''
expect '--mix --mix=' inktyper --mi
# The level after --mix=, whether bash split the word at '=' or not.
expect '10 20 50 dither line' inktyper --mix =
expect 'line' inktyper --mix = li
expect 'dither' inktyper --mix = d
expect '20' inktyper -i --mix = 2
expect '--mix=line' inktyper --mix=l
# The image: folders, PCX and netpbm files, whatever the options before it.
expect "$images" inktyper ''
expect "$images" inktyper -i ''
expect "$images" inktyper --mix = 20 --sample ''
expect "$images" inktyper -b --braille ''
expect "$images" inktyper -a --ascii ''
expect 'scan.Tif scan.pcx shot.JPG' inktyper s
expect 'folder/inner.pcx' inktyper folder/
# After the image, the sizes: nothing to offer; after --help, -h or --version nothing at all.
expect '' inktyper scan.pcx ''
expect '' inktyper -i scan.pcx 80 ''
expect '' inktyper --help ''
expect '' inktyper --version ''
# After --, no option: a name that starts with '-' is a file's.
expect "$images" inktyper -- ''
expect '' inktyper -- -
expect '' inktyper -i -- scan.pcx ''
# A word that is no option names the image, even one that looks like an option.
expect '' inktyper -x ''

if [[ $failures -ne 0 ]]; then
  echo "$failures completion cases failed"
  exit 1
fi
echo "every completion case gave what it should"
