"""Recording stand-in for the host's wheel simulation."""
from host_recorder import operation

spin_wheel = operation("Percentages.spin_wheel")
