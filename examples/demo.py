"""libloom demo (placeholder until the processor class lands)."""
import libloom

print("libloom imported from", libloom.__file__)
