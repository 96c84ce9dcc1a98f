#!/usr/bin/env bash
# The command-line tool's sites, run inside a keyring of its own
# (tests/keyring/with-keyring.sh): a site added with its password from
# standard input keeps the password in the keyring and in no file, --site
# logs in with it (VONDREL_PASSWORD, when set, wins) and a TLS site with the
# certificate trusted in the window, removing the site removes the secret,
# and where no keyring answers nothing is stored. An SFTP site (test sshd)
# checks the host key as an sftp:// URL does, logs in with its key file, and
# takes its key's passphrase from the keyring once a log-in has kept it there.
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
tool=$build/tool/vondrel-transfer
[ -x "$tool" ] || { echo "no $tool: build it first"; exit 1; }
[ "${VONDREL_TEST_KEYRING:-}" = 1 ] || { echo "FAIL: run me through tests/keyring/with-keyring.sh" >&2; exit 1; }

sshd=$build/tests/test_sshd
[ -x "$sshd" ] || { echo "no $sshd: build it first"; exit 1; }

work=$(mktemp -d)
server_pid=""
sshd_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  if [ -n "$sshd_pid" ]; then kill "$sshd_pid" 2>/dev/null || true; wait "$sshd_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export XDG_CONFIG_HOME="$work/config"
unset VONDREL_PASSWORD
password='pw-4Rz9-sites'

mkdir "$work/root"
echo hello >"$work/root/remote.txt"
# The server offers TLS (AUTH TLS) and takes plain sessions too.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/tls.key" -out "$work/tls.crt" -days 2 \
  -subj /CN=localhost -addext subjectAltName=IP:127.0.0.1,DNS:localhost 2>/dev/null
/usr/bin/python3 "$here/../support/pyftpd_server.py" "$work/root" tester "$password" 127.0.0.1 "$work/tls.crt" \
  "$work/tls.key" >"$work/port" &
server_pid=$!
for _ in $(seq 300); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(head -n1 "$work/port")
[ -n "$port" ] || fail "pyftpdlib did not start"

printf '%s\n' "$password" | "$tool" sites add demo "127.0.0.1:$port" --user tester --passive --password-stdin ||
  fail "sites add"
# QtKeychain keeps a password given as bytes in base64, inside the keyring.
[ "$(secret-tool lookup server vondrel-ftp user demo | base64 -d)" = "$password" ] ||
  fail "the keyring lacks the password"
encoded=$(printf %s "$password" | base64)
"$tool" sites list >"$work/list"
printf 'demo\t127.0.0.1:%s\tlogin=tester encryption=plain data=passive password=keyring\n' "$port" | cmp - "$work/list" ||
  fail "sites list: $(cat "$work/list")"
if grep -rlF -e "$password" -e "$encoded" "$HOME" "$XDG_CONFIG_HOME"; then fail "the password is in a file"; fi

"$tool" --site demo get remote.txt "$work/got.txt" 2>"$work/err" || fail "--site get: $(cat "$work/err")"
cmp "$work/root/remote.txt" "$work/got.txt" || fail "--site get differs"
# VONDREL_PASSWORD wins over the keyring.
if VONDREL_PASSWORD=wrong "$tool" --site demo list "" >/dev/null 2>"$work/err"; then
  fail "VONDREL_PASSWORD did not win"
fi
grep -q "Authentication failed" "$work/err" || fail "wrong password: $(cat "$work/err")"

# Usage errors: an unknown site, --tls beside --site, a site of that name already.
for args in "--site nosuch list" "--tls auto --site demo list" "sites add demo ftp://h --user u" \
            "--identity key --site demo list" "sites add s2 sftp://h --user u --tls explicit" "sites add s3 sftp://h --user u --passive" \
            "sites add f2 ftp://h --user u --identity key"; do
  status=0; "$tool" $args </dev/null >/dev/null 2>"$work/err" || status=$?
  [ "$status" = 2 ] || fail "$args: exit $status, $(cat "$work/err")"
done

# A TLS site takes the certificate that the window was told to always trust.
"$tool" sites add secure "ftpes://127.0.0.1:$port" --user tester || fail "sites add secure"
status=0; VONDREL_PASSWORD=$password "$tool" --site secure list "" >/dev/null 2>"$work/err" || status=$?
[ "$status" = 1 ] && grep -q "^EIdTLSCertificateRejected: " "$work/err" || fail "untrusted site: $(cat "$work/err")"
fingerprint=$(openssl x509 -in "$work/tls.crt" -noout -fingerprint -sha256 | sed 's/^.*=//')
mkdir -p "$XDG_CONFIG_HOME/vondrel-ftp"
printf '127.0.0.1:%s %s\n' "$port" "$fingerprint" >"$XDG_CONFIG_HOME/vondrel-ftp/trusted-certificates"
chmod 600 "$XDG_CONFIG_HOME/vondrel-ftp/trusted-certificates"
VONDREL_PASSWORD=$password "$tool" --site secure list "" >"$work/list" 2>"$work/err" ||
  fail "trusted site: $(cat "$work/err")"
grep -q ' remote.txt$' "$work/list" || fail "trusted site's listing: $(cat "$work/list")"
"$tool" sites remove secure || fail "sites remove secure"

"$tool" sites remove demo || fail "sites remove"
if secret-tool lookup server vondrel-ftp user demo >/dev/null; then fail "the secret outlived its site"; fi
[ -z "$("$tool" sites list)" ] || fail "the site outlived its removal"

# An SFTP site with a key file whose passphrase the keyring is to keep.
unset SSH_AUTH_SOCK VONDREL_PASSPHRASE
passphrase='key pass-8Wq2'
"$sshd" --passphrase-key "$passphrase" >"$work/sshd" 2>"$work/sshd.err" &
sshd_pid=$!
for _ in $(seq 300); do grep -q '^SSHD_READY=1$' "$work/sshd" 2>/dev/null && break; sleep 0.1; done
grep -q '^SSHD_READY=1$' "$work/sshd" || fail "test_sshd did not start: $(cat "$work/sshd.err")"
. "$work/sshd"
"$tool" sites add keyed "sftp://$SSHD_ADDRESS:$SSHD_PORT" --user "$SSHD_USER" --identity "$SSHD_PASSPHRASE_KEY" \
  --remember-passphrase || fail "sites add keyed"
"$tool" sites list >"$work/list"
printf 'keyed\tsftp://%s:%s\tlogin=%s protocol=sftp key=%s passphrase=keyring\n' "$SSHD_ADDRESS" "$SSHD_PORT" \
  "$SSHD_USER" "$SSHD_PASSPHRASE_KEY" | cmp - "$work/list" || fail "sites list: $(cat "$work/list")"
# FTP's options are refused for it.
status=0; "$tool" --passive --site keyed list "$SSHD_ROOT" >/dev/null 2>"$work/err" || status=$?
[ "$status" = 2 ] && grep -q "go with FTP only" "$work/err" || fail "--passive with an SFTP site: $(cat "$work/err")"
# Its host key is unknown: refused with the key's fingerprint, before any log-in request.
status=0; setsid -w "$tool" --site keyed list "$SSHD_ROOT" >/dev/null 2>"$work/err" </dev/null || status=$?
[ "$status" = 1 ] && grep -q "$SSHD_HOST_KEY_FINGERPRINT" "$work/err" || fail "unknown host key: $(cat "$work/err")"
! grep -q "userauth-request" "$SSHD_LOG" || fail "a log-in request was sent before the host key was trusted"
own=$XDG_CONFIG_HOME/vondrel-ftp/known_hosts
mkdir -p "${own%/*}"
(umask 077 && echo "$SSHD_KNOWN_HOSTS_LINE" >"$own")
# No passphrase anywhere (no terminal either): the key cannot be used.
status=0; setsid -w "$tool" --site keyed list "$SSHD_ROOT" >/dev/null 2>"$work/err" </dev/null || status=$?
[ "$status" = 1 ] || fail "a log-in without the key's passphrase: exit $status, $(cat "$work/err")"
head -c 300000 /dev/urandom >"$SSHD_ROOT/remote.bin"
VONDREL_PASSPHRASE=$passphrase setsid -w "$tool" --site keyed get "$SSHD_ROOT/remote.bin" "$work/got.bin" \
  2>"$work/err" </dev/null || fail "--site keyed get: $(cat "$work/err")"
cmp "$SSHD_ROOT/remote.bin" "$work/got.bin" || fail "--site keyed get differs"
[ "$(secret-tool lookup server vondrel-ftp user "keyed
key passphrase" | base64 -d)" = "$passphrase" ] || fail "the keyring did not keep the passphrase"
# Now the keyring gives it (before a wrong VONDREL_PASSPHRASE).
VONDREL_PASSPHRASE=wrong setsid -w "$tool" --site keyed put "$SSHD_ROOT/up.bin" "$work/got.bin" 2>"$work/err" \
  </dev/null || fail "--site keyed put with the kept passphrase: $(cat "$work/err")"
cmp "$work/got.bin" "$SSHD_ROOT/up.bin" || fail "--site keyed put differs"
grep -q "Accepted publickey for $SSHD_USER" "$SSHD_LOG" || fail "the site's key did not log in"
encoded=$(printf %s "$passphrase" | base64)
if grep -rlF -e "$passphrase" -e "$encoded" "$HOME" "$XDG_CONFIG_HOME"; then fail "the passphrase is in a file"; fi
"$tool" sites remove keyed || fail "sites remove keyed"
if secret-tool lookup server vondrel-ftp user "keyed
key passphrase" >/dev/null; then fail "the passphrase outlived its site"; fi

# No keyring: said at once, and neither the site nor the password is stored anywhere.
status=0
printf '%s\n' "$password" | DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" \
  "$tool" sites add lone "127.0.0.1:$port" --user tester --password-stdin 2>"$work/err" || status=$?
[ "$status" = 1 ] || fail "no keyring: exit $status"
grep -q "keyring (Secret Service) cannot be used: .*Nothing was stored.$" "$work/err" || fail "no keyring: $(cat "$work/err")"
[ -z "$("$tool" sites list)" ] || fail "no keyring: the site was stored"
if grep -rlF -e "$password" -e "$encoded" "$HOME" "$XDG_CONFIG_HOME"; then
  fail "no keyring: the password is in a file"
fi
echo "vondrel-transfer sites: ok"
