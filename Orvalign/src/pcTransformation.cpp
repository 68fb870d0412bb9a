#include <Orvalign/Orvalign.h>
// placeholder: the registration is being written
