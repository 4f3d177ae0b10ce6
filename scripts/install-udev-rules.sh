#!/usr/bin/env bash
# Gives the user at the desktop access to the maker's USB devices: one udev
# rule (tag "uaccess") for every USB id configured in usb-ids.ini and in the
# USB collector transport's QvW7_CmnUSB.ini beside the programs. The tag
# covers the device's tty and its USB device node (the display loggers'
# bridge latch is read through the latter).
#
#   scripts/install-udev-rules.sh [--ids FILE] [--collector FILE] [RULES-FILE]
#
#   --ids FILE        usb-ids.ini to read (default: build/bin/usb-ids.ini)
#   --collector FILE  QvW7_CmnUSB.ini to read (default: build/bin/QvW7_CmnUSB.ini;
#                     a missing file is skipped)
#   RULES-FILE        where the rules go (default:
#                     /etc/udev/rules.d/70-quorvel-loggers.rules)
#
# Run as root (sudo) into udev's own rules folders, it reloads udev and lets
# it apply the rules to the devices plugged in now. A section with a value that is no USB id stops the
# script before anything is written; sections that give no id pair are named.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
ids="$here/build/bin/usb-ids.ini"
collector="$here/build/bin/QvW7_CmnUSB.ini"
rules=/etc/udev/rules.d/70-quorvel-loggers.rules

while [ $# -gt 0 ]; do
  case "$1" in
    --ids) ids=$2; shift 2 ;;
    --collector) collector=$2; shift 2 ;;
    -h|--help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "install-udev-rules: unknown option $1" >&2; exit 2 ;;
    *) rules=$1; shift ;;
  esac
done

if [ ! -r "$ids" ]; then
  echo "install-udev-rules: $ids cannot be read; set the USB ids there first (README, hardware section)." >&2
  exit 1
fi
[ -r "$collector" ] || collector=/dev/null
# The sections of the device families, which the build writes beside the programs.
families="$(dirname "$ids")/usb-id-sections.txt"
[ -r "$families" ] || families="$here/build/bin/usb-id-sections.txt"
if [ ! -r "$families" ]; then
  echo "install-udev-rules: $families cannot be read; build the programs first." >&2
  exit 1
fi

# One line per rule, "vid pid sections", or "error ..." / "note ..." lines.
pairs=$(awk -v ids="$ids" -v collector="$collector" -v familyfile="$families" '
  function trim(s) { sub(/^[ \t\r]+/, "", s); sub(/[ \t\r]+$/, "", s); return s }
  # A USB id of one to four hexadecimal digits, with or without 0x; "" when not one.
  function id(v) {
    v = tolower(v)
    if (v ~ /^0x/) v = substr(v, 3)
    if (v !~ /^[0-9a-f]+$/ || length(v) > 4) return ""
    while (length(v) < 4) v = "0" v
    return v
  }
  function read(file, tag,    line, section, key, value, eq) {
    section = ""
    while ((getline line < file) > 0) {
      line = trim(line)
      if (line == "" || line ~ /^[;#]/) continue
      if (line ~ /^\[.*\]$/) { section = tolower(trim(substr(line, 2, length(line) - 2))); names[tag, section] = trim(substr(line, 2, length(line) - 2)); continue }
      eq = index(line, "=")
      if (eq == 0 || section == "") continue
      key = tolower(trim(substr(line, 1, eq - 1)))
      value = trim(substr(line, eq + 1))
      if (length(value) >= 2 && (value ~ /^".*"$/ || value ~ "^\047.*\047$")) value = substr(value, 2, length(value) - 2)
      if (((tag, section, key) in seen)) continue
      seen[tag, section, key] = 1
      values[tag, section, key] = value
      sections[tag, section] = 1
    }
    close(file)
  }
  function need(section, key, label,    v) {
    if (!(("ids", section, key) in values)) return ""
    v = id(values["ids", section, key])
    if (v == "") { print "error usb-ids.ini, section [" names["ids", section] "]: " key "=\"" values["ids", section, key] "\" is not a hexadecimal USB id of one to four digits."; bad = 1 }
    return v
  }
  # The sections of the device families that take these keys, lower case, each after a blank.
  function families(keys,    line, f, list) {
    while ((getline line < familyfile) > 0) if (line !~ /^#/ && split(line, f, " ") == 2 && f[2] == keys) list = list " " tolower(f[1])
    close(familyfile)
    return list
  }
  function add(vid, pid, label,    k) {
    k = vid " " pid
    if (!(k in rule)) { rule[k] = label; order[++count] = k } else if (index(rule[k], label) == 0) rule[k] = rule[k] ", " label
  }
  BEGIN {
    read(ids, "ids")
    read(collector, "cmn")
    npair = split(families("vendor-product") " wkl73u_01_dll kl7xlumcom_01_dll", pair, " ")
    nlink = split("qvwkl766comm qvwkl766comm-2", link, " ")
    nstation = split(families("product"), station, " ")
    for (i = 1; i <= npair; i++) known[pair[i]] = 1
    for (i = 1; i <= nlink; i++) known[link[i]] = 1
    for (i = 1; i <= nstation; i++) known[station[i]] = 1
    known["bluetooth"] = 1
    for (k in sections) {
      split(k, part, SUBSEP)
      if (part[1] == "ids" && !(part[2] in known)) print "note usb-ids.ini, section [" names["ids", part[2]] "]: no such section; it gives no rule."
    }
    for (i = 1; i <= npair; i++) {
      s = pair[i]
      if (!(("ids", s) in sections)) continue
      v = need(s, "vendor"); p = need(s, "product")
      if (v != "" && p != "") add(v, p, names["ids", s])
      else if (!bad) print "note usb-ids.ini, section [" names["ids", s] "]: it needs vendor= and product=; it gives no rule."
    }
    nv = 0
    for (i = 1; i <= nlink; i++) {
      s = link[i]
      if (!(("ids", s) in sections)) continue
      v = need(s, "vendor")
      if (v != "") vendors[++nv] = v
    }
    for (i = 1; i <= nstation; i++) {
      s = station[i]
      if (!(("ids", s) in sections)) continue
      p = need(s, "product"); v = need(s, "vendor")
      if (p == "") { if (!bad) print "note usb-ids.ini, section [" names["ids", s] "]: it needs product=; it gives no rule."; continue }
      if (v != "") add(v, p, names["ids", s])
      for (j = 1; j <= nv; j++) add(vendors[j], p, names["ids", s])
      if (v == "" && nv == 0) print "note usb-ids.ini, section [" names["ids", s] "]: no vendor= here nor in [QvWKL766Comm]; it gives no rule."
    }
    # The USB collector transport: pidName=pid_XXXX under the vendors of the
    # collector and the USB optical cable.
    if (("cmn", "machinekind", "pidname") in values) {
      text = tolower(values["cmn", "machinekind", "pidname"])
      p = (text ~ /^pid_/) ? id(substr(text, 5)) : ""
      if (p == "") { print "error QvW7_CmnUSB.ini, section [MachineKind]: pidName=\"" values["cmn", "machinekind", "pidname"] "\" is not of the form pid_XXXX."; bad = 1 }
      else {
        given = 0
        ncv = split("wkl73u_01_dll kl7xlumcom_01_dll", cv, " ")
        for (i = 1; i <= ncv; i++) { v = need(cv[i], "vendor"); if (v != "") { add(v, p, "QvW7_CmnUSB.ini"); given = 1 } }
        if (!given && !bad) print "note QvW7_CmnUSB.ini, section [MachineKind]: pidName has no vendor (set vendor= in [WKL73U_01_DLL]); it gives no rule."
      }
    }
    for (i = 1; i <= count; i++) print "rule " order[i] " " rule[order[i]]
  }
')

status=0
while IFS= read -r line; do
  case "$line" in
    error\ *) echo "install-udev-rules: ${line#error }" >&2; status=1 ;;
    note\ *) echo "install-udev-rules: ${line#note }" >&2 ;;
  esac
done <<< "$pairs"
if [ $status -ne 0 ]; then
  echo "install-udev-rules: nothing written; mend the file and run again." >&2
  exit 1
fi

body=$(printf '%s\n' "$pairs" | awk '$1 == "rule" {
  sections = $4; for (i = 5; i <= NF; i++) sections = sections " " $i
  printf "# %s\nSUBSYSTEMS==\"usb\", ATTRS{idVendor}==\"%s\", ATTRS{idProduct}==\"%s\", TAG+=\"uaccess\"\n", sections, $2, $3
}')
if [ -z "$body" ]; then
  echo "install-udev-rules: $ids configures no USB id; nothing written." >&2
  exit 1
fi

folder=$(dirname "$rules")
if ! tmp=$(mktemp "$folder/.quorvel-rules.XXXXXX" 2>/dev/null); then
  echo "install-udev-rules: cannot write to $folder (run it with sudo for the system's rules folder)." >&2
  exit 1
fi
{
  echo "# The maker's data loggers, bridges and collectors: access for the user at the"
  echo "# desktop. Written by scripts/install-udev-rules.sh from $ids."
  printf '%s\n' "$body"
} > "$tmp"
chmod 0644 "$tmp"
mv -f "$tmp" "$rules"
echo "install-udev-rules: $(printf '%s\n' "$body" | grep -c '^SUBSYSTEMS') rules written to $rules"

# udev reads rules from its own folders only: it is reloaded for those.
case "$(cd "$folder" && pwd -P)" in
  /etc/udev/rules.d|/run/udev/rules.d|/lib/udev/rules.d|/usr/lib/udev/rules.d) system=1 ;;
  *) system=0 ;;
esac
if [ "$system" -eq 1 ] && [ "$(id -u)" -eq 0 ] && command -v udevadm > /dev/null; then
  udevadm control --reload-rules
  udevadm trigger --action=change --subsystem-match=usb --subsystem-match=tty
  echo "install-udev-rules: udev reloaded; plug the devices in again if they still refuse access."
elif [ "$system" -eq 1 ]; then
  echo "install-udev-rules: run it as root (sudo) to have udev reload its rules." >&2
fi
