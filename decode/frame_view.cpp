#include "frame_view.h"
