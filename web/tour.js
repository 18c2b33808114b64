// The feature tour and the update screen arrive with the help screens.
