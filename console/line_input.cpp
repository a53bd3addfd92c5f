// Filled in by the subsystem's first working step.
