// What an XML reader made by newXmlParser has allocated beyond what it held
// when it was made: its copies of unfinished tokens and the tables that grew
// with names. In the bytes the heap gave it; 0 for another reader.
#pragma once

#include <cstddef>

namespace ks {

class XmlParser;

std::size_t xmlReaderHeldBytes(const XmlParser& reader);

}  // namespace ks
