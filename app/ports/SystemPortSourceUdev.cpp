#include "app/ports/SystemPortSource.h"
#include "app/ports/UdevPortSource.h"

namespace ports {

TPortSource& SystemPortSource() {
  static TUdevPortSource Source;
  return Source;
}

}  // namespace ports
