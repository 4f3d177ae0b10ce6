#!/usr/bin/env bash
# Gives access to the maker's USB devices: udev rules for every USB id
# configured in usb-ids.ini and in the USB collector transport's
# QvW7_CmnUSB.ini beside the programs. Each id gets two rules: one for the
# device's tty and one for its USB device node (the display loggers' bridge
# latch is read through the latter), and nothing else below the device.
#
#   scripts/install-udev-rules.sh [--group GROUP] [--ids FILE] [--collector FILE] [RULES-FILE]
#
#   --group GROUP     the devices belong to GROUP with mode 0660, for users who
#                     are not at the computer's own screen (over SSH, remote
#                     desktop, a session switched away): add them to GROUP.
#                     Without it the rules tag the devices "uaccess", which
#                     gives them to the user of the active local session only.
#   --ids FILE        usb-ids.ini to read (default: build/bin/usb-ids.ini)
#   --collector FILE  QvW7_CmnUSB.ini to read (default: build/bin/QvW7_CmnUSB.ini;
#                     a missing file is skipped)
#   RULES-FILE        where the rules go (default:
#                     /etc/udev/rules.d/70-quorvel-loggers.rules)
#
# Run as root (sudo) into udev's own rules folders, it reloads udev and lets
# it apply the rules to the devices plugged in now. A section with a value
# that is no USB id, a path or a line of the files with a control character,
# or a group that does not exist stops the script before anything is written;
# sections that give no rule are named.
set -euo pipefail

export LC_ALL=C

# A text as this script prints it: every control character as "?".
shown() { printf '%s' "$1" | tr '\000-\037\177' '?'; }

# Refuses a path or value that holds a control character: none may reach the
# rules file or the terminal.
plain() {
  case "$2" in
    *[[:cntrl:]]*)
      echo "install-udev-rules: the $1 \"$(shown "$2")\" holds a control character; nothing written." >&2
      exit 1 ;;
  esac
}

here=$(cd "$(dirname "$0")/.." && pwd)
ids="$here/build/bin/usb-ids.ini"
collector="$here/build/bin/QvW7_CmnUSB.ini"
rules=/etc/udev/rules.d/70-quorvel-loggers.rules
group=

while [ $# -gt 0 ]; do
  case "$1" in
    --ids|--collector|--group)
      if [ $# -lt 2 ]; then echo "install-udev-rules: $1 needs a value" >&2; exit 2; fi
      case "$1" in
        --ids) ids=$2 ;;
        --collector) collector=$2 ;;
        --group) group=$2 ;;
      esac
      shift 2 ;;
    -h|--help) sed -n '2,26p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "install-udev-rules: unknown option $(shown "$1")" >&2; exit 2 ;;
    *) rules=$1; shift ;;
  esac
done

plain "path" "$ids"
plain "path" "$collector"
plain "path" "$rules"
plain "group" "$group"
if [ -n "$group" ]; then
  if ! [[ "$group" =~ ^[a-z_][a-z0-9_-]{0,31}$ ]]; then
    echo "install-udev-rules: \"$group\" is not a group name; nothing written." >&2
    exit 1
  fi
  if ! getent group "$group" > /dev/null; then
    echo "install-udev-rules: there is no group \"$group\" (make it with groupadd, and add the users to it with usermod -aG); nothing written." >&2
    exit 1
  fi
fi

# A settings file is read only when it is a regular file of at most 1 MiB,
# as the programs read it (never a FIFO or a device, which would not end).
settings_file() {
  [ -f "$1" ] && [ -r "$1" ] && [ "$(stat -L -c %s -- "$1")" -le 1048576 ]
}
if [ ! -e "$ids" ]; then
  echo "install-udev-rules: there is no $ids; write the USB ids there first (README, \"Real hardware\")." >&2
  exit 1
fi
if ! settings_file "$ids"; then
  echo "install-udev-rules: $ids is no regular file of at most 1 MiB that can be read; nothing written." >&2
  exit 1
fi
if [ -e "$collector" ] && ! settings_file "$collector"; then
  echo "install-udev-rules: $collector is no regular file of at most 1 MiB that can be read; nothing written." >&2
  exit 1
fi
[ -e "$collector" ] || collector=/dev/null
# The sections of the device families, which the build writes beside the programs.
families="$(dirname "$ids")/usb-id-sections.txt"
[ -e "$families" ] || families="$here/build/bin/usb-id-sections.txt"
plain "path" "$families"
if ! settings_file "$families"; then
  echo "install-udev-rules: $families cannot be read; build the programs first." >&2
  exit 1
fi

# One line per rule, "vid pid sections", or "error ..." / "note ..." lines.
# The paths go in through the environment: awk would read escapes in -v values.
pairs=$(QV_IDS="$ids" QV_COLLECTOR="$collector" QV_FAMILIES="$families" awk '
  function trim(s) { sub(/^[ \t\r]+/, "", s); sub(/[ \t\r]+$/, "", s); return s }
  # A USB id of one to four hexadecimal digits, with or without 0x; "" when not one.
  function id(v) {
    v = tolower(v)
    if (v ~ /^0x/) v = substr(v, 3)
    if (v !~ /^[0-9a-f]+$/ || length(v) > 4) return ""
    while (length(v) < 4) v = "0" v
    return v
  }
  # Control characters (as "?"): nothing the files hold reaches the terminal raw.
  function shown(s) { gsub(/[[:cntrl:]]/, "?", s); return s }
  function read(file, tag, label,    line, section, key, value, eq, n, t) {
    section = ""
    n = 0
    while ((getline line < file) > 0) {
      ++n
      t = line
      sub(/\r$/, "", t)
      gsub(/\t/, " ", t)
      line = trim(line)
      if (line == "" || line ~ /^[;#]/) continue
      if (t ~ /[[:cntrl:]]/) { print "error " label ", line " n ": the line holds a control character."; bad = 1; continue }
      if (line ~ /^\[.*\]$/) { section = tolower(trim(substr(line, 2, length(line) - 2))); names[tag, section] = trim(substr(line, 2, length(line) - 2)); continue }
      eq = index(line, "=")
      if (eq == 0 || section == "") continue
      key = tolower(trim(substr(line, 1, eq - 1)))
      value = trim(substr(line, eq + 1))
      if (length(value) >= 2 && (value ~ /^".*"$/ || value ~ "^\047.*\047$")) value = substr(value, 2, length(value) - 2)
      if (((tag, section, key) in seen)) continue
      seen[tag, section, key] = 1
      values[tag, section, key] = value
      lines[tag, section, key] = n
      sections[tag, section] = 1
    }
    close(file)
  }
  function need(section, key, label,    v) {
    if (!(("ids", section, key) in values)) return ""
    v = id(values["ids", section, key])
    if (v == "") { print "error usb-ids.ini, section [" shown(names["ids", section]) "]: " key "=\"" shown(values["ids", section, key]) "\" is not a hexadecimal USB id of one to four digits."; bad = 1 }
    return v
  }
  # The sections of the device families that take these keys, lower case, each after a blank.
  function families(keys,    line, f, list) {
    while ((getline line < ENVIRON["QV_FAMILIES"]) > 0) if (line !~ /^#/ && split(line, f, " ") == 2 && f[2] == keys) list = list " " tolower(f[1])
    close(ENVIRON["QV_FAMILIES"])
    return list
  }
  function add(vid, pid, label,    k) {
    k = vid " " pid
    if (!(k in rule)) { rule[k] = label; order[++count] = k } else if (index(rule[k], label) == 0) rule[k] = rule[k] ", " label
  }
  BEGIN {
    read(ENVIRON["QV_IDS"], "ids", "usb-ids.ini")
    read(ENVIRON["QV_COLLECTOR"], "cmn", "QvW7_CmnUSB.ini")
    npair = split(families("vendor-product") " wkl73u_01_dll kl7xlumcom_01_dll", pair, " ")
    nlink = split("qvwkl766comm qvwkl766comm-2", link, " ")
    nstation = split(families("product"), station, " ")
    for (i = 1; i <= npair; i++) known[pair[i]] = 1
    for (i = 1; i <= nlink; i++) known[link[i]] = 1
    for (i = 1; i <= nstation; i++) known[station[i]] = 1
    known["bluetooth"] = 1
    for (k in sections) {
      split(k, part, SUBSEP)
      if (part[1] == "ids" && !(part[2] in known)) print "note usb-ids.ini, section [" shown(names["ids", part[2]]) "]: no such section; it gives no rule."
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
    # A station family gives its product alone: the base-station link looks
    # for it under the vendors of its two sections only, as the programs do.
    for (i = 1; i <= nstation; i++) {
      s = station[i]
      if (!(("ids", s) in sections)) continue
      if (("ids", s, "vendor") in values) { print "note usb-ids.ini, section [" names["ids", s] "], line " lines["ids", s, "vendor"] ": vendor= is not read in this section (the base stations are looked for under the vendors of [QvWKL766Comm] and [QvWKL766Comm-2]); it gives no rule."; continue }
      p = need(s, "product")
      if (p == "") { if (!bad) print "note usb-ids.ini, section [" names["ids", s] "]: it needs product=; it gives no rule."; continue }
      for (j = 1; j <= nv; j++) add(vendors[j], p, names["ids", s])
      if (nv == 0) print "note usb-ids.ini, section [" names["ids", s] "]: no vendor= in [QvWKL766Comm] or [QvWKL766Comm-2]; it gives no rule."
    }
    # The USB collector transport: pidName=pid_XXXX under the vendors of the
    # collector and the USB optical cable.
    if (("cmn", "machinekind", "pidname") in values) {
      text = tolower(values["cmn", "machinekind", "pidname"])
      p = (text ~ /^pid_/) ? id(substr(text, 5)) : ""
      if (p == "") { print "error QvW7_CmnUSB.ini, section [MachineKind]: pidName=\"" shown(values["cmn", "machinekind", "pidname"]) "\" is not of the form pid_XXXX."; bad = 1 }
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

# Who gets the devices: the user of the active local session (uaccess), or
# the members of a group.
if [ -n "$group" ]; then
  grant="GROUP=\"$group\", MODE=\"0660\""
else
  grant='TAG+="uaccess"'
fi
# Two rules an id: its tty, and its own USB device node.
body=$(printf '%s\n' "$pairs" | awk -v grant="$grant" '$1 == "rule" {
  sections = $4; for (i = 5; i <= NF; i++) sections = sections " " $i
  printf "# %s\n", sections
  printf "SUBSYSTEM==\"tty\", SUBSYSTEMS==\"usb\", ATTRS{idVendor}==\"%s\", ATTRS{idProduct}==\"%s\", %s\n", $2, $3, grant
  printf "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"%s\", ATTR{idProduct}==\"%s\", %s\n", $2, $3, grant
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
  if [ -n "$group" ]; then
    echo "# The maker's data loggers, bridges and collectors: access for the group $group."
  else
    echo "# The maker's data loggers, bridges and collectors: access for the user of the"
    echo "# active local session."
  fi
  echo "# Written by scripts/install-udev-rules.sh from $ids."
  printf '%s\n' "$body"
} > "$tmp"
chmod 0644 "$tmp"
mv -f "$tmp" "$rules"
echo "install-udev-rules: $(printf '%s\n' "$body" | grep -c '^SUBSYSTEM==') rules written to $rules"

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
