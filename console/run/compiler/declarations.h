// Image and data declarations: pixel rows and byte lists packed into the data zone, the
// declared name becoming the block's address.
#pragma once

// Called at the identifier `image` or `data` (any letter case), which is not yet consumed;
// leave the token after the closing `}` current. 0, or -1 with the compile error set.
int compile_image();
int compile_data();
