// For tests: a throwaway CA made for the run, and a server certificate it signed for 127.0.0.1
// and localhost, in a folder of the test's: ca.pem, srv.pem, srv.key; with `other_ca` also
// other.pem, a CA that signed nothing.
#pragma once

#include <cstdlib>
#include <string>

namespace tv::https::testing {

inline bool MakeTestCa(const std::string& dir, bool other_ca = false) {
  std::string cmd = "cd " + dir +
                    " && openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=TestCA "
                    "-keyout ca.key -out ca.pem 2>/dev/null"
                    " && openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout srv.key "
                    "-out srv.csr 2>/dev/null"
                    " && printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > ext"
                    " && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
                    "-days 1 -extfile ext -out srv.pem 2>/dev/null";
  if (other_ca)
    cmd +=
        " && openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=OtherCA "
        "-keyout other.key -out other.pem 2>/dev/null";
  return std::system(cmd.c_str()) == 0;
}

}  // namespace tv::https::testing
