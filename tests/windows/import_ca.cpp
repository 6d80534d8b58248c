// import_ca.exe CA.pem: adds a certificate authority to the current user's Root store, so that
// WinHTTP trusts servers it signed. Test use only, in a throwaway Wine prefix.
#include <windows.h>
// After windows.h, which it builds on.
#include <wincrypt.h>

#include <cstdio>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: import_ca.exe CA.pem\n");
    return 2;
  }
  const HANDLE file = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "import_ca: cannot open %ls (error %lu)\n", argv[1], GetLastError());
    return 1;
  }
  std::string pem;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) pem.append(buffer, got);
  CloseHandle(file);

  DWORD size = 0;
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                            nullptr, &size, nullptr, nullptr)) {
    std::fprintf(stderr, "import_ca: %ls holds no PEM certificate\n", argv[1]);
    return 1;
  }
  std::vector<BYTE> der(size);
  CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                       der.data(), &size, nullptr, nullptr);
  if (!CertAddEncodedCertificateToSystemStoreW(L"Root", der.data(), size)) {
    std::fprintf(stderr, "import_ca: adding to the Root store failed (error %lu)\n",
                 GetLastError());
    return 1;
  }
  return 0;
}
