#!/usr/bin/env bash
# Makes a throw-away certificate authority and a server certificate signed by it, for the relay
# stand-in's HTTPS port. Usage: make_test_ca.sh <dir>
# Writes ca.pem, ca.der (what trust_ca.exe takes), server.pem and server.key. The server
# certificate names localhost, relay.tarnwell.test (reached through the stand-in's proxy) and 127.0.0.1.
set -euo pipefail
dir=${1:?usage: make_test_ca.sh <dir>}
mkdir -p "$dir"
cd "$dir"
cat >ca.cnf <<'CNF'
[req]
distinguished_name = dn
prompt = no
[dn]
CN = Tarnwell Test CA
[ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
CNF
cat >server.cnf <<'CNF'
[req]
distinguished_name = dn
prompt = no
[dn]
CN = localhost
[ext]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, DNS:relay.tarnwell.test, IP:127.0.0.1
authorityKeyIdentifier = keyid
CNF
openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 -keyout ca.key -out ca.pem \
  -config ca.cnf -extensions ext 2>/dev/null
openssl req -newkey rsa:2048 -nodes -sha256 -keyout server.key -out server.csr -config server.cnf 2>/dev/null
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -sha256 -days 30 \
  -extfile server.cnf -extensions ext -out server.pem 2>/dev/null
openssl x509 -in ca.pem -outform DER -out ca.der
