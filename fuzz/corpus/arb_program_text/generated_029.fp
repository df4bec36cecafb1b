!!ARBfp1.0
OUTPUT o = result.depth.z;
	TXB result.color.yw ,   program.env[0]  ,
#2D
fragment.color 
,
diffuse.w  ;

END
