// Process entry of the whole program.
#pragma once

int start_runtime(int argc, char** argv);
