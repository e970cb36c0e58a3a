// Build step: compresses the built pages into one blob and writes the page table source.
//
//   tv_pagegen <dist folder> <blob out> <table .cpp out> <blob .S out> [manifest out]
//
// index.html gets the content security policy as a meta element in its head, because the
// custom scheme cannot carry response headers. The script directive lists 'self' (lazy
// chunks are loaded by import() and cannot be matched by hash) and every script's hash.
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "app_config.h"

namespace fs = std::filesystem;

namespace {

struct File {
  std::string key;
  std::string data;
  std::string packed;
};

bool readFile(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

bool isScript(const std::string& key) {
  auto ends = [&](std::string_view s) {
    return key.size() >= s.size() && key.compare(key.size() - s.size(), s.size(), s) == 0;
  };
  return ends(".js") || ends(".mjs");
}

std::string sha256Base64(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  unsigned char text[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  int n = EVP_EncodeBlock(text, digest, SHA256_DIGEST_LENGTH);
  return std::string(reinterpret_cast<char*>(text), static_cast<size_t>(n));
}

std::string cppString(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", static_cast<unsigned char>(c));
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

int fail(const std::string& what) {
  std::cerr << "tv_pagegen: " << what << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return fail("usage: tv_pagegen DIST BLOB TABLE_CPP BLOB_S [MANIFEST]");
  const fs::path dist = argv[1];
  std::vector<File> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dist, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    File f;
    f.key = "/" + fs::relative(it->path(), dist).generic_string();
    if (!readFile(it->path(), f.data)) return fail("cannot read " + it->path().string());
    files.push_back(std::move(f));
  }
  if (ec) return fail("cannot list " + dist.string() + ": " + ec.message());
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });

  // Script hashes, ordered by path without regard to case.
  std::vector<const File*> scripts;
  for (const File& f : files) {
    if (isScript(f.key)) scripts.push_back(&f);
  }
  std::stable_sort(scripts.begin(), scripts.end(),
                   [](const File* a, const File* b) { return lower(a->key) < lower(b->key); });
  std::vector<std::string> hashes;
  for (const File* f : scripts) hashes.push_back("'sha256-" + sha256Base64(f->data) + "'");

  std::string csp;
  for (std::string_view d : tivoran::config::kCspDirectives) csp += std::string(d) + "; ";
  csp += "script-src 'self'";
  for (const std::string& h : hashes) csp += " " + h;

  auto index = std::find_if(files.begin(), files.end(),
                            [](const File& f) { return f.key == "/index.html"; });
  if (index == files.end()) return fail("no index.html in " + dist.string());
  {
    std::string lowered = lower(index->data);
    // After the charset declaration when there is one (it must stay within the first
    // 1024 bytes), else first in the head; always before any script.
    size_t at = std::string::npos;
    size_t head = lowered.find("<head>");
    size_t charset = lowered.find("<meta charset");
    if (charset != std::string::npos && head != std::string::npos && charset > head) {
      at = lowered.find('>', charset);
      if (at != std::string::npos) ++at;
    } else if (head != std::string::npos) {
      at = head + 6;
    }
    if (at == std::string::npos) return fail("index.html has no <head>");
    if (size_t script = lowered.find("<script"); script != std::string::npos && script < at) {
      return fail("index.html has a script before the policy's place");
    }
    index->data.insert(
        at, "\n    <meta http-equiv=\"Content-Security-Policy\" content=\"" + csp + "\" />");
  }

  std::ofstream blob(argv[2], std::ios::binary | std::ios::trunc);
  uint64_t offset = 0;
  for (File& f : files) {
    size_t size = BrotliEncoderMaxCompressedSize(f.data.size());
    if (size == 0) size = f.data.size() + 1024;
    f.packed.resize(size);
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               f.data.size(), reinterpret_cast<const uint8_t*>(f.data.data()),
                               &size, reinterpret_cast<uint8_t*>(f.packed.data()))) {
      return fail("cannot compress " + f.key);
    }
    f.packed.resize(size);
    blob.write(f.packed.data(), static_cast<std::streamsize>(f.packed.size()));
    offset += size;
    if (offset > UINT32_MAX) return fail("pages too large");
  }
  if (!blob.flush()) return fail("cannot write the blob");

  std::ofstream cpp(argv[3], std::ios::trunc);
  cpp << "// Generated by tv_pagegen from the built pages. Do not edit.\n"
      << "#include \"pages/page_table.h\"\n\n"
      << "extern \"C\" const unsigned char tv_pages_blob[];\n\n"
      << "namespace tivoran::pages {\nnamespace {\n\n"
      << "constexpr PageEntry kEntries[] = {\n";
  offset = 0;
  for (const File& f : files) {
    cpp << "    {" << cppString(f.key) << ", " << offset << "u, " << f.packed.size() << "u, "
        << f.data.size() << "u},\n";
    offset += f.packed.size();
  }
  cpp << "};\n\nconstexpr std::string_view kScriptHashes[] = {\n";
  for (const std::string& h : hashes) cpp << "    " << cppString(h) << ",\n";
  if (hashes.empty()) cpp << "    \"\",\n";
  cpp << "};\n\n}  // namespace\n\n"
      << "const PageTable& embeddedPages() {\n"
      << "  static const PageTable table{kEntries, tv_pages_blob, std::span(kScriptHashes, "
      << hashes.size() << "),\n"
      << "                               " << cppString(csp) << "};\n"
      << "  return table;\n}\n\n}  // namespace tivoran::pages\n";
  if (!cpp.flush()) return fail("cannot write the table");

  std::ofstream asmOut(argv[4], std::ios::trunc);
  asmOut << "/* Generated by tv_pagegen. */\n"
         << "    .section .rodata\n    .balign 16\n    .global tv_pages_blob\n    .type "
            "tv_pages_blob, @object\n"
         << "tv_pages_blob:\n    .incbin " << cppString(fs::absolute(argv[2]).string())
         << "\n    .byte 0\n"
         << "    .size tv_pages_blob, .-tv_pages_blob\n"
         << "    .section .note.GNU-stack,\"\",@progbits\n";
  if (!asmOut.flush()) return fail("cannot write the blob source");

  if (argc > 5) {
    // key, offset, compressed size, size, script hash (or "-")
    std::ofstream manifest(argv[5], std::ios::trunc);
    offset = 0;
    for (const File& f : files) {
      manifest << f.key << '\t' << offset << '\t' << f.packed.size() << '\t' << f.data.size()
               << '\t' << (isScript(f.key) ? sha256Base64(f.data) : std::string("-")) << '\n';
      offset += f.packed.size();
    }
    manifest << "#csp\t" << csp << '\n';
  }
  return 0;
}
