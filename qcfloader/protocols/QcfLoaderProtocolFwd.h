// Names the loader protocol and its storage for the records whose body is a
// stored loader script (OpenApartment, ConfigureApartment, InvokeQcfLoader):
// their description is generated before the protocol's, which in turn needs
// those records complete, so the record header can only know the names.
#pragma once

namespace ks {

class QcfLoaderProtocol;
class QcfLoaderProtocolStgImpl;

}  // namespace ks
