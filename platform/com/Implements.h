#pragma once
// Implements<I>: the base through which a class implements COM interface I.
//
//   class Sink : public com::ObjectRoot, public com::Implements<IDispatch> { ... };
//
// COM interfaces have public non-virtual destructors, which the project's
// warnings reject in every class that derives from one; this base gives the
// destructor chain a virtual start. Its virtual destructor goes after I's
// methods in the vtable, so I's layout is unchanged.
#include <unknwn.h>

namespace com {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <class I>
class Implements : public I {
 protected:
  Implements() = default;
  virtual ~Implements() = default;
};
#pragma GCC diagnostic pop

}  // namespace com
