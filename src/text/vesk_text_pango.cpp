// Text layout, measurement and rasterisation with Pango and Cairo.
