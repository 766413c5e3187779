#include "frame_format.h"
