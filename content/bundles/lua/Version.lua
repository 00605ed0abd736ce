-- Which generation of the scripts this is; the demo's built-in set ships an older one.
return { generation = 2 }
