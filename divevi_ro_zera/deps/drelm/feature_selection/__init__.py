"""Feature-selection steps."""
