// The stock screens arrive with stock reporting.
