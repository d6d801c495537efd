// Test tool: makes one Wine prefix trust a test certificate authority, by adding its DER file to
// the local machine's ROOT store (the prefix's registry). Nothing outside that prefix changes.
// Usage: trust_ca.exe <ca.der>    Exit status 0 when the certificate is in the store.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: trust_ca.exe <ca.der>\n");
    return 2;
  }
  HANDLE f = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "trust_ca: cannot open the certificate (%lu)\n", GetLastError());
    return 1;
  }
  std::vector<BYTE> der(GetFileSize(f, nullptr));
  DWORD got = 0;
  const BOOL read = ReadFile(f, der.data(), static_cast<DWORD>(der.size()), &got, nullptr);
  CloseHandle(f);
  if (!read || got != der.size()) {
    std::fprintf(stderr, "trust_ca: cannot read the certificate\n");
    return 1;
  }
  HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
  if (!root) {
    std::fprintf(stderr, "trust_ca: cannot open the ROOT store (%lu)\n", GetLastError());
    return 1;
  }
  const BOOL added = CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                                      CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  const DWORD err = GetLastError();
  CertCloseStore(root, 0);
  if (!added) {
    std::fprintf(stderr, "trust_ca: cannot add the certificate (%lu)\n", err);
    return 1;
  }
  std::printf("trust_ca: added\n");
  return 0;
}
