#include "frame_store.h"
