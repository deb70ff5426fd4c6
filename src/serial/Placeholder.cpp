// Placeholder: this part of the program has no code yet.
