!!ARBfp1.0
#OUTPUT;
	TEMP color   ,
	diffuse;## nestedtexture[0]result.color;
	MAX

 t_2

 , diffuse.w 
,
program.local[2].x;
END
# after
