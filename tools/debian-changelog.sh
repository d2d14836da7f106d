#!/usr/bin/env bash
# Writes CHANGELOG.md as a Debian changelog, the form a Debian package carries as
# /usr/share/doc/<package>/changelog.gz: one entry per "## VERSION — YYYY-MM-DD" section, each
# of its items a "*" line wrapped at 78 columns, Markdown's backquotes dropped.
#   tools/debian-changelog.sh CHANGELOG.md VERSION "NAME <ADDRESS>"
# Fails unless the newest section is VERSION, so that no package goes out without its entry.
set -euo pipefail
changelog=$1 version=$2 maintainer=$3

newest=$(grep -m1 '^## ' "$changelog" | awk '{print $2}')
if [[ "$newest" != "$version" ]]; then
  echo "debian-changelog: the newest section of $changelog is \"$newest\", not $version" >&2
  exit 1
fi

# Each section's date in the form Debian's changelog wants (RFC 5322), computed here by date(1).
declare -A dates=()
while read -r section_version section_date; do
  dates[$section_version]=$(date -u -R -d "$section_date 12:00")
done < <(awk '/^## / {print $2, $NF}' "$changelog")

awk -v maintainer="$maintainer" -v dates="$(for v in "${!dates[@]}"; do echo "$v=${dates[$v]}"; done)" '
  BEGIN {
    n = split(dates, lines, "\n")
    for (i = 1; i <= n; i++) { eq = index(lines[i], "="); date[substr(lines[i], 1, eq - 1)] = substr(lines[i], eq + 1) }
  }
  # Prints the item gathered so far as "  * " and words, wrapped at 78 columns.
  function flush(   words, count, i, line) {
    if (item == "") return
    gsub(/`/, "", item)
    count = split(item, words, " ")
    line = "  *"
    for (i = 1; i <= count; i++) {
      if (length(line) + 1 + length(words[i]) > 78) { print line; line = "   " }
      line = line " " words[i]
    }
    print line
    item = ""
  }
  function close_entry() {
    flush()
    if (current != "") printf "\n -- %s  %s\n", maintainer, date[current]
  }
  /^## / {
    close_entry()
    if (current != "") print ""
    current = $2
    printf "rump (%s) unstable; urgency=medium\n\n", current
    next
  }
  current == "" { next }
  /^- / { flush(); item = substr($0, 3); next }
  /^[ \t]*$/ { flush(); next }
  { item = item " " $0 }
  END { close_entry() }
' "$changelog"
