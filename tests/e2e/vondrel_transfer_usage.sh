#!/usr/bin/env bash
# The command-line tool's manners: --help names every verb and option,
# --version prints the build's version, and a command line it cannot run
# gets one line on standard error and exit status 2 (1 is kept for a
# transfer that failed), without touching the network: the HOST PORT USER
# form and the URL form alike.
set -euo pipefail
build=$(cd "$1" && pwd)
tool=$build/tool/vondrel-transfer
[ -x "$tool" ] || { echo "no $tool: build it first"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$tool" --help >"$work/help" 2>"$work/err" || fail "--help exits $?"
[ ! -s "$work/err" ] || fail "--help wrote to standard error: $(cat "$work/err")"
for word in list get put mirror mirror-up rename delete-folder chmod sync-down sync-up --dry-run --delete --by --exclude \
            --verify --no-times --recursive --dir-mode --parallel --passive --active --anti-freeze --tls explicit auto implicit \
            --ca-file --fingerprint --identity --help --version VONDREL_PASSWORD VONDREL_PASSPHRASE SSH_AUTH_SOCK \
            URL ftpes ftps sftp:// known_hosts; do
  grep -q -- "$word" "$work/help" || fail "--help does not name $word"
done
# --help wins over whatever else is on the line.
"$tool" --passive --help 127.0.0.1 >/dev/null || fail "--help after an option exits $?"

out=$("$tool" --version) || fail "--version exits $?"
project_version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ "$out" = "vondrel-transfer $project_version" ] || fail "--version prints '$out', not the build's $project_version"

# Each case: the arguments, then a word that its line names.
cases=(
  "|HOST, PORT, USER"
  "--bogus 127.0.0.1 21 u list|--bogus"
  "--tls|--tls needs a value"
  "--tls weird 127.0.0.1 21 u list|weird"
  "--ca-file|--ca-file needs a value"
  "127.0.0.1 21 u|a verb"
  "127.0.0.1 port u list|PORT"
  "127.0.0.1 70000 u list|70000"
  "127.0.0.1 21 u fetch x|fetch"
  "127.0.0.1 21 u get remote|get needs REMOTE and LOCAL"
  "127.0.0.1 21 u put remote|put needs REMOTE and LOCAL"
  "127.0.0.1 21 u mirror|mirror needs REMOTE and LOCAL"
  "127.0.0.1 21 u list a b|list takes REMOTE only"
  "127.0.0.1 21 u mirror-up dir|mirror-up needs LOCALDIR and REMOTE"
  "127.0.0.1 21 u rename from|rename needs FROM and TO"
  "127.0.0.1 21 u delete-folder|delete-folder needs REMOTE"
  "127.0.0.1 21 u delete-folder a b|delete-folder needs REMOTE"
  "127.0.0.1 21 u chmod 644|chmod needs MODE and REMOTE"
  "127.0.0.1 21 u chmod 9z9 f|octal mode"
  "127.0.0.1 21 u chmod 17777 f|octal mode"
  "--dir-mode|--dir-mode needs a value"
  "--dir-mode 8 127.0.0.1 21 u chmod 644 f|--dir-mode must be"
  "--recursive 127.0.0.1 21 u get a b|chmod only"
  "--dir-mode 755 127.0.0.1 21 u chmod 644 f|--dir-mode goes with --recursive"
  "--parallel|--parallel needs a value"
  "--parallel 0 127.0.0.1 21 u mirror a b|--parallel takes a number from 1 to 10"
  "--parallel 11 127.0.0.1 21 u mirror a b|--parallel takes a number from 1 to 10"
  "--parallel x 127.0.0.1 21 u mirror a b|--parallel takes a number from 1 to 10"
  "--parallel 2 127.0.0.1 21 u get a b|--parallel goes with mirror, mirror-up, sync-down and sync-up only"
  # The sync verbs and their options.
  "127.0.0.1 21 u sync-down remote|sync-down needs REMOTE and LOCAL"
  "127.0.0.1 21 u sync-up local|sync-up needs LOCAL and REMOTE"
  "127.0.0.1 21 u sync-up a b c|sync-up needs LOCAL and REMOTE"
  "--by|--by needs a value"
  "--by mtime 127.0.0.1 21 u sync-up a b|--by takes time, size or checksum, not 'mtime'"
  "--exclude|--exclude needs a value"
  "--delete 127.0.0.1 21 u mirror a b|go with sync-down and sync-up only"
  "--dry-run 127.0.0.1 21 u get a b|go with sync-down and sync-up only"
  "--exclude x 127.0.0.1 21 u list|go with sync-down and sync-up only"
  "--verify 127.0.0.1 21 u list|--verify goes with"
  "--no-times 127.0.0.1 21 u sync-down a b|--no-times goes with mirror and mirror-up only"
  # The server as a URL.
  "http://127.0.0.1 list|scheme must be ftp, ftpes, ftps or sftp, not 'http'"
  "sftp://u:secret@127.0.0.1 list|a password in the URL"
  "sftp://u%zz@127.0.0.1 list|two hex digits"
  "sftp://127.0.0.1|a verb"
  "sftp://127.0.0.1:0 list|port must be a number"
  "sftp://127.0.0.1/home list|no path"
  "sftp:// list|names no host"
  "sftp://[::1 list|closing ']'"
  "--identity|--identity needs a value"
  "--verify 127.0.0.1 21 u list|--verify goes with get, put, mirror, mirror-up, sync-down and sync-up only"
  "--identity key ftp://127.0.0.1 list|--identity goes with sftp:// only"
  "--identity key 127.0.0.1 21 u list|--identity goes with sftp:// only"
  "--tls explicit ftp://127.0.0.1 list|the URL's scheme gives the encryption"
  "--passive sftp://127.0.0.1 list|go with FTP only"
  "--ca-file ca.pem sftp://127.0.0.1 list|go with FTP only"
  "--site demo sftp://127.0.0.1 list|--site and a URL both name the server"
)
for c in "${cases[@]}"; do
  args=${c%%|*} named=${c#*|}
  set +e
  # shellcheck disable=SC2086
  "$tool" $args >"$work/out" 2>"$work/err"; status=$?
  set -e
  [ "$status" -eq 2 ] || fail "'$args' exits $status, not 2"
  [ "$(wc -l <"$work/err")" -eq 1 ] || fail "'$args' wrote $(wc -l <"$work/err") lines: $(cat "$work/err")"
  grep -q "^vondrel-transfer: .*$named" "$work/err" || fail "'$args' says: $(cat "$work/err")"
  [ ! -s "$work/out" ] || fail "'$args' wrote to standard output"
done
echo "PASS"
