#pragma once
// A JUnit file as a test reads it: parsed by libxml2, checked against the schema CI servers
// read, its nodes picked with XPath.
#include <libxml/parser.h>
#include <libxml/xmlschemas.h>
#include <libxml/xpath.h>

#include <string>
#include <vector>

namespace tervik::testing {

// The file parsed by libxml2; checks against the schema and reads with XPath.
class JunitDocument {
 public:
  explicit JunitDocument(const std::string& xml)
      : doc_(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "junit.xml", nullptr,
                           XML_PARSE_NONET)) {}
  JunitDocument(const JunitDocument&) = delete;
  JunitDocument& operator=(const JunitDocument&) = delete;
  ~JunitDocument() {
    if (doc_ != nullptr) xmlFreeDoc(doc_);
  }
  bool wellFormed() const { return doc_ != nullptr; }

  // 0: valid against the JUnit schema.
  int schemaProblems() const {
    const std::string xsd = TERVIK_SOURCE_DIR "/test/fixtures/junit/junit.xsd";
    xmlSchemaParserCtxtPtr parser = xmlSchemaNewParserCtxt(xsd.c_str());
    xmlSchemaPtr schema = xmlSchemaParse(parser);
    xmlSchemaFreeParserCtxt(parser);
    if (schema == nullptr) return -1;
    xmlSchemaValidCtxtPtr valid = xmlSchemaNewValidCtxt(schema);
    const int result = xmlSchemaValidateDoc(valid, doc_);
    xmlSchemaFreeValidCtxt(valid);
    xmlSchemaFree(schema);
    return result;
  }

  // The text of every node the path selects, in document order.
  std::vector<std::string> all(const std::string& path) const {
    std::vector<std::string> found;
    xmlXPathContextPtr context = xmlXPathNewContext(doc_);
    xmlXPathObjectPtr result =
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(path.c_str()), context);
    if (result != nullptr && result->nodesetval != nullptr) {
      for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
        xmlChar* text = xmlNodeGetContent(result->nodesetval->nodeTab[i]);
        found.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
        xmlFree(text);
      }
    }
    xmlXPathFreeObject(result);
    xmlXPathFreeContext(context);
    return found;
  }
  std::string one(const std::string& path) const {
    const std::vector<std::string> found = all(path);
    return found.size() == 1 ? found.front() : "<" + std::to_string(found.size()) + " nodes>";
  }

 private:
  xmlDocPtr doc_;
};

}  // namespace tervik::testing
