#!/usr/bin/env bash
# Draws the header toolbar buttons 0.jpg .. 11.jpg (252x252 JPEG).
#   0-5  : grey (idle) buttons
#   6-11 : coloured (active) twins, same word at index-6
# Needs ImageMagick `convert` (with pango) and the "Noto Sans CJK SC" font
# (Debian package fonts-noto-cjk).
set -euo pipefail

cd "$(dirname "$0")"

FAMILY="Noto Sans CJK SC"
FONT_FILE=$(fc-list -f '%{file}\n' ":family=$FAMILY:style=Bold" | head -n1)
[ -n "$FONT_FILE" ] || FONT_FILE=$(fc-list -f '%{file}\n' ":family=$FAMILY" | head -n1)
if [ -z "$FONT_FILE" ]; then
    echo "draw.sh: font '$FAMILY' not found (install fonts-noto-cjk)" >&2
    exit 1
fi
echo "using $FAMILY from $FONT_FILE"
# The .ttc holds several CJK faces; pango goes through fontconfig and so picks
# the SC face (a plain -font path would always take the first face in the file).

SIZE=252
C=$((SIZE / 2))          # centre
R=112                    # radius of the button face
RING=118                 # radius of the outer rim
WORDS=("查改" "增加" "字典" "导入" "导出" "关于")
COLOURS=("#2f7fd8" "#2fa84f" "#e67e14" "#8a52cc" "#1ca39c" "#d8453c")
GREY="#787878"

TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

mix() { # mix colour $1 with $2 by $3 percent -> #rrggbb
    convert xc:"$1" -fill "$2" -colorize "$3%" -depth 8 -format '#%[hex:p{0,0}]' info:
}

draw() { # draw <out.jpg> <word> <base colour> <grey|colour>
    local out=$1 word=$2 base=$3 mode=$4
    local light dark rim
    light=$(mix "$base" white 28)
    dark=$(mix "$base" black 35)
    rim=$(mix "$base" black 60)

    # face: radial shading with the highlight towards the upper left
    convert -size 380x380 radial-gradient:white-black \
        -crop ${SIZE}x${SIZE}+84+92 +repage \
        +level-colors "$dark","$light" "$TMP/face.png"

    # circular masks for the face and the rim
    convert -size ${SIZE}x${SIZE} xc:black -fill white \
        -draw "circle $C,$C $C,$((C - R))" "$TMP/facemask.png"
    convert -size ${SIZE}x${SIZE} xc:black -fill white \
        -draw "circle $C,$C $C,$((C - RING))" "$TMP/rimmask.png"

    # rim: darker ring shaded top-light / bottom-dark for a raised edge
    convert -size ${SIZE}x${SIZE} gradient:"$base"-"$rim" "$TMP/rim.png"

    # word, white with a soft drop shadow
    convert -background none -density 72 \
        pango:"<span font_family=\"$FAMILY\" weight=\"bold\" size=\"76000\" foreground=\"#ffffff\">$word</span>" \
        -trim +repage "$TMP/text.png"
    convert "$TMP/text.png" -fill black -colorize 100% \
        -channel A -evaluate multiply 0.55 +channel \
        -background none -virtual-pixel transparent -blur 0x3 "$TMP/shadow.png"

    convert -size ${SIZE}x${SIZE} xc:black \
        "$TMP/rim.png" "$TMP/rimmask.png" -compose over -composite \
        "$TMP/face.png" "$TMP/facemask.png" -compose over -composite \
        -fill none -stroke "rgba(255,255,255,0.35)" -strokewidth 2 \
        -draw "arc $((C - R + 3)),$((C - R + 3)) $((C + R - 3)),$((C + R - 3)) 190 350" \
        -stroke "rgba(0,0,0,0.35)" -strokewidth 2 \
        -draw "circle $C,$C $C,$((C - R))" \
        -stroke none \
        -gravity center \
        "$TMP/shadow.png" -geometry +2+4 -compose over -composite \
        "$TMP/text.png" -geometry +0+0 -compose over -composite \
        "$TMP/out.png"

    if [ "$mode" = grey ]; then
        convert "$TMP/out.png" -colorspace Gray -strip -quality 85 "$out"
    else
        convert "$TMP/out.png" -strip -quality 85 -sampling-factor 4:4:4 "$out"
    fi
}

for i in "${!WORDS[@]}"; do
    draw "$i.jpg" "${WORDS[$i]}" "$GREY" grey
    draw "$((i + 6)).jpg" "${WORDS[$i]}" "${COLOURS[$i]}" colour
    echo "drew $i.jpg $((i + 6)).jpg ${WORDS[$i]}"
done
