#!/bin/bash
# The application's resident size after start, with an empty store and with 200 opened
# documents of 4 MB (800 MB) in it. Usage: bench/store/app-resident.sh build/lumora
# Starts the program twice per store (the first start writes the settings and the store),
# reads VmRSS 8 s after the second start (the splash takes 2 s), then stops it.
set -euo pipefail
bin=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
start() {
  QT_QPA_PLATFORM=offscreen LUMORA_HOME=$1 "$bin" >/dev/null 2>&1 &
  pid=$!
  sleep "$2"
  [ -n "${3:-}" ] && echo "$3 $(grep VmRSS /proc/$pid/status)"
  kill $pid
  wait $pid 2>/dev/null || true
}
for home in "$work/empty" "$work/documents"; do
  mkdir -p "$home"
  start "$home" 6
done
python3 - "$work/documents/Library/Private Documents/Lumora.sqlite" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute('PRAGMA journal_mode=OFF')
db.execute('PRAGMA synchronous=OFF')
owner = db.execute("INSERT INTO Patient (patient_id, name) VALUES ('P1', 'DOE, JANE')").lastrowid
for i in range(200):
    db.execute("INSERT INTO Document (owner, document_id, title, type, source, content)"
               " VALUES (?, ?, 'Document', 'application/pdf', 'Local Storage', zeroblob(4194304))", (owner, 'doc-%d' % i))
db.commit()
PY
start "$work/empty" 8 "empty store:"
start "$work/documents" 8 "800 MB of documents:"
