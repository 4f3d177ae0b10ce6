// The klz document writer: libxml2's text writer over a ByteSink, two blanks
// of indentation, the declaration naming the caller's encoding as spelled.
// Every failing step raises QVFL_Exception(1000, step).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file/QvFlInterface.h"

typedef struct _xmlTextWriter* xmlTextWriterPtr;
class QvFlRecordSet;

namespace qvfl {

using quorvel::file::ByteSink;

class KlzWriter {
 public:
  // Setup steps 1 and 3 to 8 over the sink (step 2, opening the file, is
  // the caller's). The sink must outlive the writer.
  KlzWriter(ByteSink& sink, const std::wstring& encodingName);
  ~KlzWriter();
  KlzWriter(const KlzWriter&) = delete;
  KlzWriter& operator=(const KlzWriter&) = delete;

  void WriteFileElement(const char* version, const std::wstring& path);                   // 20..23
  void WriteFileElementWithAuthor(const std::wstring& path, const std::wstring& author);  // 20..24
  void WriteBaseElement(uint32_t serial, const std::wstring& name);                       // 40..44
  void WriteGroupElement(const std::wstring& groupName);                                  // 100..102
  int WriteRemoteChElements(const QvFlRecordSet& set);                                    // 50..69
  int WriteChElements(const QvFlRecordSet& set);                                          // 50..73
  void Finish();                                                                          // 30, 31

 private:
  void Check(int rc, int step);
  void Attribute(const char* name, const std::string& utf8, int step);
  void Element(const char* name, const std::string& utf8, int step);
  // An element of base64 text, encoded in one pass and handed on in large
  // pieces (straight to the sink when the output is plain).
  void Base64Element(const char* name, const std::vector<uint8_t>& bytes, int step);
  void StartFile(const char* version, const std::wstring& path);
  int WriteCh(const QvFlRecordSet& set, bool remote);

  xmlTextWriterPtr writer_ = nullptr;
  ByteSink* sink_ = nullptr;
  // The document is written as UTF-8 with no encoder between the writer
  // and the sink: ASCII text can go to the sink as it is.
  bool plain_ = false;
};

}  // namespace qvfl
